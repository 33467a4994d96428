// The table of every engine parameter that may be set from outside the
// engine (key, section, display name, kind and limits, default, hidden,
// related parameter) and the checks of values against it. The table is
// constant; validator objects only hold the change flags of one edit.
#ifndef CCLI_PARAM_VALIDATOR_H
#define CCLI_PARAM_VALIDATOR_H

#include <cstdint>

enum : long {
    CLI_PARAM_UNKNOWN = -81,
    CLI_PARAM_BAD_VALUE = -82,
    CLI_PARAM_RELATION = -84,
};

enum TCLIParamKind : uint8_t { PARAM_NUMBER, PARAM_TIME, PARAM_STRING, PARAM_MULTISTRING, PARAM_FREE };

struct TCLIParamLimits {
    TCLIParamKind kind;
    int32_t min, max;                    // Number
    int32_t minHours, minMinutes;        // Time
    int32_t maxHours, maxMinutes;
    int32_t count;                       // String, MultiString
    const char* texts[16];
    bool combinable[16];                 // MultiString: false = only alone
};

struct TCLIParamDescriptor {
    const char* key;
    const char* section;
    const char* displayName;
    TCLIParamLimits limits;
    const char* defaultValue;
    bool hidden;
    const char* related;
    uint16_t relation;  // 0 none, 2 not below the related value, 1 not above it
    uint8_t flags;      // bit n: change flag n
};

class CCLIParamValidator {
public:
    static constexpr int kRows = 52;
    static constexpr int kFlags = 7;

    CCLIParamValidator();

    long Validate(const char* key, const char* section, const char* value);
    long Validate(const char* displayName, const char* value);
    long ValidateNumber(const int row, const char* value);
    long ValidateTime(const int row, const char* value);
    long ValidateString(const int row, const char* value);
    long ValidateMultiString(const int row, const char* value);

    static const char* GetParamName(int row);
    static const char* GetSectionName(int row);
    static const char* GetParamOutputName(int row);
    static const char* GetDefaultValue(int row);
    static bool IsHiddenParameter(int row);
    // kRows when no row has the name, -1 for a null name.
    static int FindProperty(const char* displayName);
    static bool HasRelatedValues(const char* displayName);
    long ValidateRelatedValues(char** displayNames, char** values, int count);

    long SetChangedStatusModule(const char* displayName);
    void CallChangedStatusModule();
    bool IsChanged(int flag) const { return flag >= 0 && flag < kFlags && VChanged[flag]; }

    // Who a raised flag notifies (flags 2 to 5: the managers register
    // themselves; flag 1 is the log front end).
    using TStatusModule = void (*)();
    static void SetStatusModule(int flag, TStatusModule notify);

    static const TCLIParamDescriptor VParameters[kRows];

private:
    bool VChanged[kFlags];
};

#endif
