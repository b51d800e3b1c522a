/* The plainest capture a Windows program can make, as the Windows twin's
 * baseline: one anonymous pipe of 1 MiB (CreatePipe), its write end the
 * child's standard output and standard error, and blocking ReadFiles of up to
 * 1 MiB copied into a file until the pipe breaks. No stamps, no records, no
 * window: what reading a child through a pipe costs by itself.
 *
 *   pipecap OUTFILE PROGRAM [ARGUMENTS...]
 *
 * Ends with the child's exit code, or 2 when the capture itself failed.
 * Arguments are put in double quotes as they are (none of the benchmark's
 * holds a quote).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int fail(const char *what) {
  fprintf(stderr, "pipecap: %s failed (error %lu)\n", what, (unsigned long)GetLastError());
  return 2;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: pipecap OUTFILE PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  size_t length = 1;
  for (int i = 2; i < argc; ++i) length += strlen(argv[i]) + 3;
  char *command = malloc(length);
  if (!command) return 2;
  command[0] = '\0';
  for (int i = 2; i < argc; ++i) {
    strcat(command, i > 2 ? " \"" : "\"");
    strcat(command, argv[i]);
    strcat(command, "\"");
  }

  HANDLE out = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) return fail("CreateFile");

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &inherit, 1 << 20)) return fail("CreatePipe");
  if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) return fail("SetHandleInformation");
  HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, NULL);
  if (nul == INVALID_HANDLE_VALUE) return fail("CreateFile NUL");

  STARTUPINFOA start;
  memset(&start, 0, sizeof start);
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nul;
  start.hStdOutput = write_end;
  start.hStdError = write_end;
  PROCESS_INFORMATION child;
  if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &start, &child))
    return fail("CreateProcess");
  /* Only the child holds the write end now: its end breaks the pipe. */
  CloseHandle(write_end);
  CloseHandle(nul);
  CloseHandle(child.hThread);

  static char buffer[1 << 20];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(read_end, buffer, sizeof buffer, &got, NULL)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      return fail("ReadFile");
    }
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!WriteFile(out, buffer + done, got - done, &put, NULL) || put == 0) return fail("WriteFile");
      done += put;
    }
  }
  CloseHandle(out);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(child.hProcess, &code);
  return (int)code;
}
