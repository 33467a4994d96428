// What script_driver prints for each of its threads when every ARM call is
// answered: the runtime's status after each step.
#ifndef SCRIPT_DRIVER_RESULTS_H
#define SCRIPT_DRIVER_RESULTS_H

#include <map>
#include <string>

inline const std::map<std::string, std::string>& ScriptDriverResults()
{
    static const std::map<std::string, std::string> results = {
        {"start generated", "0"}, {"stop generated", "0"}, {"start buy", "0"}, {"start step", "0"},
        {"stop step", "0"}, {"start pay", "0"}, {"start unknown parent", "0"}, {"stop step by name", "0"},
        {"stop pay failed", "0"}, {"complete buy", "0"}, {"stop empty", "1"}, {"status", "1"},
        {"start null name", "-1"}, {"allocated empty", "yes"}, {"start left", "0"}, {"start left step", "0"},
    };
    return results;
}

#endif
