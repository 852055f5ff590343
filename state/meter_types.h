// The meter the program's records name. A meter is one row of the meter
// table in acquisition/, and the records know it by the key that chooses
// that row in the device menu; they know nothing of the families.
#pragma once

// A row's key (an upper-case letter or a digit), or one of the values the
// flow itself needs: no meter yet, the menu's way back (its "z"), and the
// simulation every run starts with. The table holds no row with the key of
// None or Back, and the row of Simulation is the one Enter chooses.
enum class MeterType : char {
  None = 0,
  Simulation = '9',
  Back = 'Z',
};

// The meter of a row's key.
constexpr MeterType MeterTypeForKey(char key) { return static_cast<MeterType>(key); }
// The key of a meter's row; 0 for None.
constexpr char MeterKey(MeterType type) { return static_cast<char>(type); }
