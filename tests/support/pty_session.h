// Programs in pseudo-terminals for end-to-end tests: the real qelvo on a
// terminal of 80×25, driven and read as a user would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "support/patience.h"

#ifndef QELVO_BINARY
#define QELVO_BINARY ""
#endif
#ifndef QELVO_METER_BINARY
#define QELVO_METER_BINARY ""
#endif


// Terminal output without escape sequences: what a reader would see.
std::string WithoutEscapes(const std::string& raw);

// The 80×25 text a terminal shows after `raw`, row by row (UTF-8), for
// what qelvo sends it: cursor positions, clearing, and characters; other
// sequences (colours, pictures) change no text.
std::vector<std::string> ScreenRows(const std::string& raw);

// A child process ended by SIGTERM when the test is done with it.
struct Child {
  pid_t pid = -1;
  int status = -1;

  bool Running();
  // Exit status after SIGTERM (or after it ended on its own); -1 if it had
  // to be killed or ended by a signal.
  int Stop();
  ~Child() { Stop(); }
};

// How qelvo is started on its terminal: alone, as the leader of the
// terminal's session; or as a job, by a stand-in for a shell with job
// control, which runs it in a process group of its own in the foreground,
// takes the terminal back when it stops (the shell's modes, and a line that
// ends in "Stopped") and continues it in the foreground when "fg" is typed.
enum class Started { Alone, AsJob };

// qelvo on a terminal of 80×25 in `directory`, with host options.
struct Session {
  Child child;    // qelvo, or the shell that started it as a job
  pid_t program = -1;  // qelvo
  int master = -1;
  std::string raw;
  std::string seen;      // raw without escape sequences and blanks
  std::size_t mark = 0;  // searches start here

  // `launcher`, when given, is the command qelvo is started by (for example
  // setpriv with the user to run it as), its program path first.
  Session(const std::vector<std::string>& options, const std::string& directory,
          const std::vector<std::string>& launcher = {}, Started started = Started::Alone);
  ~Session();
  // Reads what the program has shown, waiting up to `milliseconds` for it.
  void Pump(int milliseconds);
  // Reads everything left on the terminal once the program has ended.
  void Drain();
  // Waits until text has been shown after the mark, blanks aside; the mark
  // moves behind it.
  bool WaitFor(const std::string& text);
  // Keeps reading the terminal (so the program never blocks on it) until
  // `done` holds; false when it did not within `patience`.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds patience = kPatience);
  void Type(const std::string& keys);
  // Answers the six fields of the parameter dialog (each answer as typed,
  // with its Enter where the field needs one) as their prompts appear;
  // false, with the prompt not shown, when one never appears.
  bool AnswerParameters(const std::vector<std::string>& answers, std::string* missing = nullptr);
  // Answers the parameters, chooses the Metex meter at 9600 baud on COM1
  // and starts the recording at the start prompt; false, with what was not
  // shown in `missing`, when a screen never appears.
  bool StartMetexRecording(const std::vector<std::string>& parameters, std::string* missing = nullptr);
  // The same with the meter that deviceKey chooses in the device menu.
  bool StartMeterRecording(const std::vector<std::string>& parameters, const char* deviceKey,
                           std::string* missing = nullptr);
  // Answers the parameters, chooses the simulated meter and starts the
  // recording; false, with what was not shown in `missing`, as above.
  bool StartSimulatedRecording(const std::vector<std::string>& parameters, std::string* missing = nullptr);
  // Ends a recording with the end key and its question, until the final
  // figures show; false, with what was not shown in `missing`.
  bool EndRecording(std::string* missing = nullptr);
  // Exit code once the program has ended by itself; -1 when it did not.
  int WaitExit();
  std::string Tail() const;

 private:
  // Waits for each screen in turn and types its key; false, with the screen
  // not shown in `missing`, when one never appears.
  bool Answer(std::initializer_list<std::pair<const char*, const char*>> screens, std::string* missing);
};

// qelvo-meter, with the path of its terminal from its first output line.
struct Emulator {
  Child child;
  int out = -1;
  std::string path;

  explicit Emulator(const std::vector<std::string>& args);
  ~Emulator();
  // The next line it prints (the path of a line plugged back in); empty
  // when none comes within the patience.
  std::string NextLine();
};
