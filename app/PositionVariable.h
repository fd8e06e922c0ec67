// A position variable of the robot program.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "app/ProgramVariable.h"
#include "datatypes/Matrix44.h"

namespace App::DataTypes {

// A position variable of the robot program: the robot's joint values, the
// external axes and the cartesian pose. Parts the controller did not send are
// 0 (joints) or the identity (pose).
class PositionVariable : public ProgramVariable {
public:
    std::array<double, 6> robotJoints{};
    std::array<double, 3> externalJoints{};
    Matrix44 cartesianPose;

    explicit PositionVariable(std::string name) : ProgramVariable(std::move(name)) {}
};

}  // namespace App::DataTypes
