// The table of runs: its fields' quoting, its lines, and how rows are
// appended to a day's table in a temporary program folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_common.h"
#include "support/uRunTable.h"

namespace {

using testing_support::TTempDir;

constexpr char kHeader[] = "start,end,seconds,ended,exit code or signal,bytes of output,failed\r\n";

TRunRow Row() {
  TRunRow row;
  row.start = {2026, 12, 17, 23, 59, 58};
  row.end = {2026, 12, 18, 0, 0, 3};
  row.duration = std::chrono::milliseconds(5049);
  row.ended = "exit code 3";
  row.exit = "3";
  row.bytes = 12345;
  row.failed = true;
  return row;
}

TEST(RunTable, FieldsAreQuotedAsRfc4180Says) {
  const struct {
    std::string text, field;
  } cases[] = {
      {"", ""},
      {"exit code 0", "exit code 0"},
      {"time limit of 5 s reached, ended (signal SIGTERM)",
       "\"time limit of 5 s reached, ended (signal SIGTERM)\""},
      {"say \"no\"", "\"say \"\"no\"\"\""},
      {"\"", "\"\"\"\""},
      {"a, \"b\", c", "\"a, \"\"b\"\", c\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"lf\nonly", "\"lf\nonly\""},
      {"cr\ronly", "\"cr\ronly\""},
      {"semi;colon 'single'", "semi;colon 'single'"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST(RunTable, ALineHoldsTheRunsFieldsInOrder) {
  EXPECT_EQ(RunTableHeader(), kHeader);
  TRunRow row = Row();
  EXPECT_EQ(RunTableLine(row),
            "2026-12-17 23:59:58,2026-12-18 00:00:03,5.0,exit code 3,3,12345,yes\r\n");
  row.ended = "could not start: \"x\", it said";
  row.exit = "";
  row.duration = std::chrono::milliseconds(0);
  row.bytes = 0;
  row.failed = false;
  EXPECT_EQ(RunTableLine(row),
            "2026-12-17 23:59:58,2026-12-18 00:00:03,0.0,\"could not start: \"\"x\"\", it "
            "said\",,0,no\r\n");
  row.duration = std::chrono::milliseconds(86400049);  // a day, to the tenth
  EXPECT_EQ(RunTableLine(row).find(",86400.0,"), std::size_t{39});
}

// The header goes into a new (or empty) table, rows are appended, and a torn
// last row is ended before the next one, as a torn record is; a row goes to
// its start's day.
TEST(RunTable, RowsAreAppendedToTheTableOfTheirStartsDay) {
  TTempDir dir;
  const std::string table = "2026-12-17.runs.csv";
  const TRunRow row = Row();
  ASSERT_TRUE(AppendRunRow(dir.Path16(), row));
  EXPECT_EQ(dir.ReadFile(table), kHeader + RunTableLine(row));
  ASSERT_TRUE(AppendRunRow(dir.Path16(), row));
  EXPECT_EQ(dir.ReadFile(table), kHeader + RunTableLine(row) + RunTableLine(row));
  EXPECT_FALSE(dir.Exists("2026-12-18.runs.csv")) << "a row went to its end's day";

  const std::string torn = kHeader + RunTableLine(row) + "2026-12-17 23:00:00,2026-";
  dir.WriteFile(table, torn);
  ASSERT_TRUE(AppendRunRow(dir.Path16(), row));
  EXPECT_EQ(dir.ReadFile(table), torn + "\r\n" + RunTableLine(row));

  dir.WriteFile(table, "");
  ASSERT_TRUE(AppendRunRow(dir.Path16(), row));
  EXPECT_EQ(dir.ReadFile(table), kHeader + RunTableLine(row));
}

// Only a regular file is a table: a folder of its name takes no row, and
// nothing else is created for it.
TEST(RunTable, ANameThatIsNoFileTakesNoRow) {
  TTempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.Path() + "2026-12-17.runs.csv"));
  EXPECT_FALSE(AppendRunRow(dir.Path16(), Row()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "2026-12-17.runs.csv"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "2026-12-17.runs.csv"));
}

}  // namespace
