#ifndef CTIMEPREPARSER_H
#define CTIMEPREPARSER_H

// Spreads a range written after a list of days over every day of the list:
// "MONDAY,TUESDAY[08:00-17:00]" becomes
// "MONDAY[08:00-17:00],TUESDAY[08:00-17:00]".
class CTimePreParser
{
public:
    // Rewrites *text in place (the old text is freed with delete[]). 0, or
    // -1030 when the days before the first "[" end with ",".
    static long Translate(char** text);
};

#endif
