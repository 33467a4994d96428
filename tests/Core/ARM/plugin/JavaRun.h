// Runs one of the Java test drivers in a JVM of its own and collects the
// "label result" lines it prints.
#ifndef JAVA_RUN_H
#define JAVA_RUN_H

#include <map>
#include <string>
#include <vector>

struct TJavaRun {
    int status = -1;                     // exit status; -1 killed or not started
    std::string output;                  // stdout and stderr
    std::map<std::string, int> results;  // label -> result
};

// java -cp <test classes> -Djava.library.path=<control libraries> mainClass args,
// ended after at most ms.
TJavaRun RunJava(const std::string& mainClass, const std::vector<std::string>& args, int ms = 60000);

#endif
