// A number variable of the robot program.
#pragma once

#include <string>
#include <utility>

#include "app/ProgramVariable.h"

namespace App::DataTypes {

// A number variable of the robot program.
class NumberVariable : public ProgramVariable {
public:
    double value;

    NumberVariable(std::string name, double number) : ProgramVariable(std::move(name)), value(number) {}
};

}  // namespace App::DataTypes
