// The end of the program: like the PC's END statement, it leaves the
// program from wherever it is called, with an exit code. It unwinds to the
// program's entry, which closes what is open and returns the code.
#pragma once

struct ProgramExit {
  int code;
};

[[noreturn]] inline void ExitProgram(int code) { throw ProgramExit{code}; }
