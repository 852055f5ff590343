// The two example measurement files: the recording "Akku-Test" (mode DC,
// unit V, run time 1 minute, interval 20 s, readings 1.5, 2, 1.25, 1.25),
// once in run-time mode started 21-12-2003 at 16:53:07 and once in clock
// mode started at 23:59:20, crossing midnight.
#pragma once

inline constexpr char kRunTimeExampleFile[] =
    "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2003, 16:53:07 Uhr\r\n"
    "\r\n"
    "; Akku-Test\r\n"
    "\r\n"
    ";Sek.\t DC ( V )\r\n"
    "\r\n"
    "0\t1.5\r\n"
    "20\t2\r\n"
    "40\t1.25\r\n"
    "60\t1.25\r\n"
    "\r\n"
    "; Minimalwert  1.25 bei  40 Sekunden\r\n"
    "; Maximalwert  2 bei  20 Sekunden\r\n"
    "; Mittelwert   1.5";

inline constexpr char kClockExampleFile[] =
    "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2003, 23:59:20 Uhr\r\n"
    "\r\n"
    "; Akku-Test\r\n"
    "\r\n"
    ";Zeit\t\t DC ( V )\r\n"
    "\r\n"
    "23:59:20\t1.5 ; 21-12-2003\r\n"
    "23:59:40\t2\r\n"
    "00:00:00\t1.25 ; 22-12-2003\r\n"
    "00:00:20\t1.25\r\n"
    "\r\n"
    "; Minimalwert  1.25 bei 22-12-2003  00:00:00\r\n"
    "; Maximalwert  2 bei 21-12-2003  23:59:40\r\n"
    "; Mittelwert   1.5";
