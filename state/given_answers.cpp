/*
 * Checks the answers one by one and returns at the first gap, so a later gap shows only once the
 * earlier ones are filled.
 */
#include "state/given_answers.h"

std::string_view MissingAnswers(const GivenAnswers& answers) {
  if (!answers.runTime) return "--run-time";
  if (!answers.yMin) return "--y-min";
  if (!answers.yMax) return "--y-max";
  if (!answers.interval) return "--interval";
  if (!answers.timeBase) return "--time-base";
  if (!answers.title) return "--title";
  if (!answers.meter) return "--meter";
  // Must stay below the meter check, since *answers.meter needs a value; a meter of "9" passes
  // without a port.
  if (!answers.port && *answers.meter != Text(1, MeterKey(MeterType::Simulation))) return "--port";
  if (!answers.start) return "--start";
  if (!answers.keep && !answers.again) return "--keep";  // again keeps every file
  return "";
}
