// The main window's view of the log: each delivered record becomes the last
// line(s) of a real view (GTK on a private Xvfb display), converted from its
// code page, a 0 byte kept visible, and the view bounded to its most recent
// lines.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frm_display.h"
#include "app/mainFrm.h"
#include "common/test_common.h"
#include "platform/text.h"

namespace {

using testing_support::FindGtkWindow;
using testing_support::FormTextView;
using testing_support::ViewText;

class TNoEvents : public platform::IFormEvents {
 public:
  platform::TLResult WindowMessage(unsigned, platform::TWParam, platform::TLParam) override {
    return 0;
  }
  bool FormCloseQuery() override { return true; }
};

// A real form with its view, and a look at the view's text.
class FrmView : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::UsePrivateDisplay());
    ASSERT_TRUE(platform::ApplicationInitialize());
    platform::TFormDesign design;
    design.title = u"FrmView";
    design.clientWidth = 770;
    design.clientHeight = 461;
    fForm = platform::TForm::Create(design, fEvents);
    fView = FormTextView(FindGtkWindow("FrmView"));
    ASSERT_NE(fView, nullptr);
  }

  platform::TMemo& Memo() { return fForm->Memo(); }
  std::string Text() { return ViewText(fView); }

  TNoEvents fEvents;
  std::unique_ptr<platform::TForm> fForm;
  GtkTextView* fView = nullptr;
};

std::string Lines(int from, int to) {  // "r<from>\r\n" .. "r<to>\r\n"
  std::string text;
  for (int i = from; i <= to; ++i) text += "r" + std::to_string(i) + "\r\n";
  return text;
}

struct TRecordCase {
  const char* name;
  std::string record;
  unsigned codePage;
  std::string shown;  // UTF-8
  int lines;
  friend void PrintTo(const TRecordCase& test, std::ostream* out) { *out << test.name; }
};

class FrmRecord : public FrmView, public testing::WithParamInterface<TRecordCase> {};

TEST_P(FrmRecord, IsAppendedAsTheLastLines) {
  const TRecordCase& test = GetParam();
  ShowLogRecord(Memo(), "2026-01-01 00:00:00\tbefore\r\n", platform::kCodePageUtf8, 500);
  ShowLogRecord(Memo(), test.record, test.codePage, 500);
  EXPECT_EQ(Text(), "2026-01-01 00:00:00\tbefore\r\n" + test.shown);
  EXPECT_EQ(Memo().LineCount(), 1 + test.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrmRecord,
    testing::Values(TRecordCase{"OneLine", "12:00:00\tabc\r\n", platform::kCodePageUtf8,
                                "12:00:00\tabc\r\n", 2},
                    TRecordCase{"SeveralLines", "x\r\ny\nz\r\n", platform::kCodePageUtf8,
                                "x\r\ny\nz\r\n", 4},
                    TRecordCase{"ZeroByteShowsAsPlaceholder", std::string("a\0b\0\r\n", 6),
                                platform::kCodePageUtf8,
                                "a\xE2\x90\x80"
                                "b\xE2\x90\x80\r\n",
                                2},
                    TRecordCase{"ChineseCodePage", "\xD6\xD0\xCE\xC4\r\n",
                                platform::kCodePageChinese, "\xE4\xB8\xAD\xE6\x96\x87\r\n", 2}),
    [](const testing::TestParamInfo<TRecordCase>& info) { return std::string(info.param.name); });

TEST_F(FrmView, KeepsTheNewestLinesOnceTheBoundIsReached) {
  for (int i = 1; i <= 1200; ++i) {
    ShowLogRecord(Memo(), "r" + std::to_string(i) + "\r\n", platform::kCodePageUtf8, 500);
    ASSERT_LE(Memo().LineCount(), 500) << "after record " << i;
  }
  // 499 records and the empty line after the last one.
  EXPECT_EQ(Memo().LineCount(), 500);
  EXPECT_EQ(Text(), Lines(702, 1200));
}

// An update of more lines than the view holds (a flood between two frames)
// leaves only the newest lines of it.
TEST_F(FrmView, AnUpdateOfMoreLinesThanTheViewKeepsItsNewestLines) {
  ShowLogRecord(Memo(), Lines(1, 10), platform::kCodePageUtf8, 500);
  ShowLogRecord(Memo(), Lines(100, 799), platform::kCodePageUtf8, 500);  // 700 lines
  EXPECT_EQ(Text(), Lines(301, 799));
  EXPECT_EQ(Memo().LineCount(), 500);

  ShowLogRecord(Memo(), "next\r\n", platform::kCodePageUtf8, 500);
  EXPECT_EQ(Memo().LineCount(), 500);
  EXPECT_EQ(Text(), Lines(302, 799) + "next\r\n");
}

TEST_F(FrmView, ARecordGoesAfterTextTypedAnywhereInTheView) {
  ShowLogRecord(Memo(), "r1\r\n", platform::kCodePageUtf8, 500);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(fView);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer, &start);
  gtk_text_buffer_place_cursor(buffer, &start);
  gtk_text_buffer_insert_interactive_at_cursor(buffer, "typed ", -1, TRUE);  // as typing does
  ShowLogRecord(Memo(), "r2\r\n", platform::kCodePageUtf8, 500);
  EXPECT_EQ(Text(), "typed r1\r\nr2\r\n");
  EXPECT_TRUE(testing_support::CaretAtEnd(fView));
}

}  // namespace

#endif  // _WIN32
