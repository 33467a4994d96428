// Base of the engine's managers, lists and records: each can write its
// state to the engine log on request.
#ifndef CENGINE_OBJECT_H
#define CENGINE_OBJECT_H

#include <string>

class CEngineObject {
public:
    virtual ~CEngineObject();
    // Every line starts with `indent` blanks; with `frame` the object writes
    // its ENTER line first and EXIT line last; contained objects are dumped
    // with indent + 2 and no frame.
    virtual void dump(int indent, bool frame) = 0;

protected:
    // The blanks that start each dump line.
    static std::string IndentText(int indent);
};

#endif
