// The door's random choices: the seed, small draws, a random line of a
// list and a randomised file-name pattern. Every draw comes from random(),
// so a run's choices follow from its seed alone.
#ifndef NIMBREL_RANDOM_H
#define NIMBREL_RANDOM_H

#include <time.h>

#include <optional>
#include <string>
#include <string_view>

#include "linelist.h"

// Seeds the generator from the clock (or from t): minute times second.
void initrand();
void initrandat(time_t t);

// A draw from 0 to n-1; every call takes one value of the generator.
int frandom(int n);

// A copy of one line drawn at random (one draw; index 0 is the head, the
// line added last), or nothing for the empty list, which takes no draw.
std::optional<std::string> getrl(linelist l);

// The pattern with each "#" replaced by a digit, "@" by a letter a to y,
// "$" by either, drawn left to right.
std::string parsefn(const char *pattern);

// Whether parsefn(pattern) can give name; anycase compares letters
// without regard to case.
bool candraw(std::string_view pattern, std::string_view name, bool anycase);

#endif
