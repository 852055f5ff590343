// The file steps at the end of a run: the picture of the final graph,
// adopting a screen capture under the data file's name, and the offer to
// delete the data file, the capture and the picture.
#include <utility>

#include "state/logger_state.h"
#include "pc/console.h"
#include "pc/failure.h"
#include "pc/files.h"
#include "pc/screen_picture.h"
#include "recording/recording.h"

namespace {


// An outside resident tool writes the screen into this file on the
// print-screen key.
const Text& CaptureFile() {
  static const Text name = "bild0.exe";
  return name;
}

// The capture's name next to the data file: MMDDhhmm.exe for MMDDhhmm.txt
// (MMDDhhmm-n.exe for MMDDhhmm-n.txt).
Text AdoptedCaptureName(const RecordingFiles& files) {
  return files.dataFileName.substr(0, files.dataFileName.size() - 4) + ".exe";
}

void PrintPendingNotices(FileStepState& steps) {
  for (Text* notice : {&steps.pictureNotice, &steps.captureNotice}) {
    if (notice->empty()) continue;
    PrintText(*notice, true);
    notice->clear();
  }
}

bool TryDelete(const Text& name) {
  try {
    DeleteFile(name);
    return true;
  } catch (const Failure&) {
    return false;
  }
}

// Deletes a file of this run's, only while its name leads to it.
bool TryDeleteOwn(const Text& name, const FileIdentity& own) {
  try {
    DeleteOwnFile(name, own);
    return true;
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace

void SaveFinalPicture(RecordingFiles& files, FileStepState& steps) {
  static const Text failed = Cp437(" Bild konnte nicht geschrieben werden: ");
  if (files.dataFileName.empty()) return;
  const Text name = PictureFileName(files.dataFileName);
  try {
    Text picture = ScreenPicture();
    if (!files.pictureFileName.empty()) {
      if (picture == steps.pictureWritten) return;
      // The picture written before gives way to the new one, and only it: a
      // file another program put under the name meanwhile stays, and the
      // run names no picture.
      files.pictureFileName.clear();
      if (NameTaken(name)) DeleteOwnFile(name, steps.picture);
    }
    WriteNewFile(name, picture);
    files.pictureFileName = name;
    steps.picture = FileIdentityOf(name);
    steps.pictureWritten = std::move(picture);
    steps.pictureNotice.clear();
  } catch (const Failure&) {
    steps.pictureNotice = failed + name;
  }
}

void AdoptScreenCapture(RecordingFiles& files, FileStepState& steps) {
  static const Text renameFailed = Cp437(" Grafikdatei konnte nicht umbenannt werden: ");
  static const Text deleteFailed = Cp437(" Grafikdatei konnte nicht gelöscht werden: ");
  static const Text probeFailed = Cp437(" Grafikdatei konnte nicht gelesen werden: ");
  if (files.dataFileName.empty()) return;
  // No capture was taken: nothing to adopt, and no file is made to find out.
  if (!NameTaken(CaptureFile())) return;
  std::int32_t length = 0;
  try {
    OpenBinaryChannel(FileChannel::Brief, CaptureFile());
    length = ChannelLength(FileChannel::Brief);
    CloseChannel(FileChannel::Brief);
  } catch (const Failure&) {
    try {
      CloseChannel(FileChannel::Brief);
    } catch (const Failure&) {
    }
    steps.captureNotice = probeFailed + CaptureFile();
    return;
  }
  if (length != 0) {
    Text adopted = AdoptedCaptureName(files);
    try {
      RenameFile(CaptureFile(), adopted);
      files.screenshotAdopted = 1;
      steps.capture = FileIdentityOf(adopted);
    } catch (const Failure&) {
      steps.captureNotice = renameFailed + adopted;
    }
  } else if (!TryDelete(CaptureFile())) {
    steps.captureNotice = deleteFailed + CaptureFile();
  }
}

void OfferFileDeletion(const RecordingFiles& files, FileStepState& steps, Text& keyText, bool givenKeep) {
  static const Text deleteFailed = Cp437(" Datei konnte nicht gelöscht werden: ");
  SetScreenMode(ScreenMode::Text);
  PrintText("", true);
  PrintPendingNotices(steps);
  const Text& name = files.dataFileName;
  const std::int16_t screenshotAdopted = files.screenshotAdopted;
  if (name.empty()) return;

  CloseChannel(FileChannel::DataFile);
  if (screenshotAdopted != 1) PrintText(Cp437(" Datendatei >>") + name + Cp437("<< löschen ?   "), true);
  if (screenshotAdopted != 0)
    PrintText(Cp437(" Datendatei >>") + name + Cp437("<< und Grafikdatei >>") + AdoptedCaptureName(files) +
                  Cp437("<< löschen ?"),
              true);
  const Text& picture = files.pictureFileName;
  if (!picture.empty()) PrintText(Cp437(" mit Bild >>") + picture + "<<", true);
  PrintText("", true);
  PrintText(" [J]a / [N]ein", true);

  // Only J and N answer; other keys are ignored without a word. An answer
  // given beforehand keeps the files, as "n" typed.
  Text answer;
  do {
    keyText = givenKeep ? Text("n") : WaitKey();
    answer = UpperCase(keyText);
  } while (answer != "J" && answer != "N");
  if (answer == "N") return;

  static const Text deleting = Cp437(" Lösche: ");
  PrintText("", true);
  PrintText(deleting + name, true);
  if (!TryDeleteOwn(name, steps.dataFile)) PrintText(deleteFailed + name, true);
  if (screenshotAdopted != 0) {
    Text capture = AdoptedCaptureName(files);
    PrintText(deleting + capture, true);
    if (!TryDeleteOwn(capture, steps.capture)) PrintText(deleteFailed + capture, true);
  }
  if (!picture.empty()) {
    PrintText(deleting + picture, true);
    if (!TryDeleteOwn(picture, steps.picture)) PrintText(deleteFailed + picture, true);
  }
  Pause(1);
}
