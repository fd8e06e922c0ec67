// The base of the robot program variables read from the controller.
#pragma once

#include <string>
#include <utility>

namespace App::DataTypes {

// A variable of the robot program, as read from the controller. Handed out as a
// shared pointer to this base; the concrete kind is found by a dynamic cast.
class ProgramVariable {
public:
    std::string variableName;

    explicit ProgramVariable(std::string name) : variableName(std::move(name)) {}
    virtual ~ProgramVariable() = default;

    ProgramVariable(const ProgramVariable&) = default;
    ProgramVariable& operator=(const ProgramVariable&) = default;
};

}  // namespace App::DataTypes
