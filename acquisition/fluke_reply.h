// The replies of the Fluke 187/189 and 287/289 handhelds to "QM" and a
// carriage return, the query of the primary display's reading, over their
// IR cable (9600 baud 8N1 for the 18x, 115200 baud for the 28x). A reply
// is two lines, each ending in a carriage return: the command's
// acknowledgement, one digit ("0" done; "1" a syntax error, "2" an
// execution error, the meter busy, ...), and after a "0" the reading:
//   18x  "QM,+0023.0 Deg C", "QM,-1.2345 mV DC": "QM,", the number as the
//        display shows it, a blank, the unit words with their prefix
//        ("V AC+DC", "kOhms", "nFarads", "kHz", "%"); "Out of range" in
//        place of the number for an overload.
//   28x  "0.255E-3,VAC,NORMAL,NONE": the number with the display's prefix
//        as its exponent, the unit, the state (NORMAL, OL, OL_MINUS,
//        OPEN_TC, BLANK, DISCHARGE, INVALID) and the attribute (NONE,
//        OPEN_CIRCUIT, SHORT_CIRCUIT, GOOD_DIODE, LO_OHMS, ...).
// Pure functions of the bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "acquisition/meter_frames.h"
#include "text/text.h"

// The query both series answer with their reading.
inline constexpr char kFlukeReadingRequest[] = "QM\r";

// The longest reading line either series sends, its carriage return
// included, with room to spare: a longer one is no reading line.
inline constexpr std::size_t kFlukeLongestLine = 80;

// The meter family's row functions. A reply begins at an acknowledgement,
// a digit and a carriage return (no reading line ends in a digit); an
// acknowledgement other than "0" is a whole reply of
// two bytes, a "0" one is whole with the carriage return of the line after
// it. Bytes before an acknowledgement belong to no reply, and an
// acknowledgement followed by more than kFlukeLongestLine bytes without a
// carriage return stands for none. Both searches are the same.
FrameSearch FindFlukeReply(std::string_view bytes, FrameSearchKind kind);

// The reading in the unit the display shows: the value as shown, the
// prefix of its unit, the quantity, AC, DC or AC+DC (dB readings count as
// AC), the diode test and continuity of the 28x as flags. Units the
// quantities have no symbol for (the 18x's nS and ms, the 28x's SIE and S,
// dBV and dBm) are shown in the meter's own words. The raw text given back
// is the reply for one that was read, the previous one otherwise.
//
// An acknowledgement other than "0" gives no reading: AskAgain, with the
// quantity of the previous reply (`previousRaw`) still shown, so the meter
// is asked again at the request's pace. An overload ("Out of range", OL,
// OL_MINUS), an open thermocouple and the 28x's states without a number
// (BLANK, DISCHARGE, INVALID) are AskAgain with the reply's quantity and
// the value kUndecodable, as a Metex "OL" is; so is a reply in a unit the
// program does not know (nothing shown). A reply out of its form (no
// "QM,", a number that is none, missing fields) is Undecodable.
FrameReading ReadFluke18xReply(std::string_view frame, const Text& previousRaw);
FrameReading ReadFluke28xReply(std::string_view frame, const Text& previousRaw);
