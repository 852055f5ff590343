// What the tests of the USB-HID meter cables share: a line's settings and
// a cable model's name.
#pragma once

#include "linux/hid_cable_reports.h"
#include "pc/host.h"

inline LineSettings Line(int baud, char parity, int dataBits, int stopBits) {
  LineSettings line;
  line.baud = baud;
  line.parity = parity;
  line.dataBits = dataBits;
  line.stopBits = stopBits;
  return line;
}

inline const char* Name(HidCableModel model) {
  switch (model) {
    case HidCableModel::Ch9325: return "CH9325";
    case HidCableModel::He2325u: return "HE2325U";
    case HidCableModel::Cp2110: return "CP2110";
    case HidCableModel::Victor: return "Victor";
    case HidCableModel::Bu86x: return "BU-86X";
  }
  return "?";
}
