#ifndef TIMESCHEDULERERRORS_H
#define TIMESCHEDULERERRORS_H

// Codes of the time scheduler and its rule parser.
constexpr long TS_ERR_NO_DAY_NAME = -1002;      // no day name where one is needed (also: no rules)
constexpr long TS_ERR_TIME_RANGE = -1003;       // hour not in 0..23 or minute not in 0..59
constexpr long TS_ERR_LITERAL = -1004;          // "=", ",", "[", ":", "-" or "]" missing
constexpr long TS_ERR_EMPTY_RANGE = -1005;      // a range whose first time is not before its second
constexpr long TS_ERR_TRAILING_TEXT = -1006;    // characters left after the rule
constexpr long TS_ERR_NO_TIMER = -1010;         // there is no timer at all
constexpr long TS_ERR_NOT_FOUND = -1015;        // no such timer, or the listener is not subscribed
constexpr long TS_ERR_ZONE = -1020;             // zone value not accepted
constexpr long TS_ERR_DATES = -1021;            // start or end date invalid
constexpr long TS_ERR_TRIGGER = -1022;          // trigger interval negative
constexpr long TS_ERR_NOT_SET_UP = -1023;       // the scheduler is not set up
constexpr long TS_ERR_STREAM = -1024;           // stored form could not be read or written
constexpr long TS_ERR_DANGLING_COMMA = -1030;   // the day list before "[" ends with ","

#endif
