// The engine log's component mask and the LogComponents texts naming it.
#ifndef CEU_PROPERTY_CONVERTER_H
#define CEU_PROPERTY_CONVERTER_H

class CEUPropertyConverter {
public:
    // Pieces between "." compared without regard to case; unknown ones are
    // ignored; a null text gives 0.
    long TraceComponentValue(const char* text) const;
    // "ALL_ENGINE", "NONE" or the names of the set bits joined by "."; text
    // holds at least 64 bytes.
    void TraceComponentToString(const long mask, char* text) const;
};

#endif
