// The app function "Object_detection": the last published detection result written into the robot program's variables.
#include "app/Vision2DApp.h"

#include <exception>
#include <sstream>

#include "datatypes/Matrix44.h"
#include "vision/Log.h"
#include "vision/VisionRuntimePolicy.h"

namespace {

// The class count from VisionTask, used as the highest valid class id in both policy checks below.
constexpr int kHighestClassId = VisionTask::kClassCount;
const char* const kFailurePrefix = "Function call \"Object_detection\" failed: ";
// This text is both logged after the prefix and returned to the caller as the failure reason.
const char* const kMissingBinding = "missing TargetPosition or ModelClass binding.";

// The variable names a call binds; a role is bound when its name is not empty.
struct Bindings {
    std::string pose;
    std::string modelClass;
    std::string angle;
    std::string scale;
};

// Writes class 0, the identity pose, angle 0 and scale -1 in this order; the
// first write that throws ends it.
void PublishNoObjectResult(Vision2DApp& app, const std::string& classVariable, const std::string& poseVariable,
                           const std::string& angleVariable, const std::string& scaleVariable)
{
    // Class and pose are written unconditionally, so a caller must have bound both;
    // ObjectDetectionFunction checks this before any call.
    app.SetNumberVariable(classVariable, 0);
    app.SetPositionVariable(poseVariable, App::DataTypes::Matrix44(), 0, 0, 0);
    if (!angleVariable.empty()) {
        app.SetNumberVariable(angleVariable, 0);
    }
    if (!scaleVariable.empty()) {
        app.SetNumberVariable(scaleVariable, -1);
    }
}

// Unpacks the bindings into the order the other overload takes: class, pose, angle, scale.
void PublishNoObjectResult(Vision2DApp& app, const Bindings& bindings)
{
    PublishNoObjectResult(app, bindings.modelClass, bindings.pose, bindings.angle, bindings.scale);
}

// Formats one parameter's value for the log; a parameter with no value set gives an empty string.
std::string ParameterValueText(const tessara::AppFunction::Parameter& parameter)
{
    std::ostringstream text;
    switch (parameter.value_case()) {
    case tessara::AppFunction::Parameter::kBoolValue:
        text << (parameter.bool_value() ? "true" : "false");
        break;
    case tessara::AppFunction::Parameter::kInt64Value:
        text << parameter.int64_value();
        break;
    case tessara::AppFunction::Parameter::kDoubleValue:
        text << parameter.double_value();
        break;
    case tessara::AppFunction::Parameter::kStringValue:
        text << parameter.string_value();
        break;
    case tessara::AppFunction::Parameter::kVector3Value: {
        const tessara::Vector3& v = parameter.vector3_value();
        text << "(" << v.x() << ", " << v.y() << ", " << v.z() << ")";
        break;
    }
    case tessara::AppFunction::Parameter::kCartesianValue:
        try {
            // Building a pose from the cartesian value can throw; indices 3, 7 and 11 hold X, Y
            // and Z, the same layout ObjectDetectionFunction fills.
            const App::DataTypes::Matrix44 pose(parameter.cartesian_value());
            text << " X=" << pose.values[3] << ", Y=" << pose.values[7] << ", Z=" << pose.values[11]
                 << ", A=" << pose.GetA() << ", B=" << pose.GetB() << ", C=" << pose.GetC();
        } catch (const std::exception& e) {
            // A diagnostic print must not end the reader.
            text << e.what();
        }
        break;
    case tessara::AppFunction::Parameter::VALUE_NOT_SET:
        break;
    }
    return text.str();
}

}  // namespace

// Returns no value both on success and when the call names another camera; it returns a reason
// only when a required binding is missing or when even the no-object fallback could not be
// written.
std::optional<std::string> Vision2DApp::ObjectDetectionFunction(const tessara::AppFunction& function)
{
    Bindings bindings;
    for (const tessara::AppFunction::Parameter& parameter : function.parameters()) {
        // Only string parameters carry variable names, so a binding given as any other type counts
        // as missing; a repeated name keeps the last value.
        if (parameter.value_case() != tessara::AppFunction::Parameter::kStringValue) {
            continue;
        }
        const std::string& name = parameter.name();
        const std::string& value = parameter.string_value();
        if (name == "cam_name") {
            // A different camera name returns at once with no writes and no error, and parameters
            // after it are not read.
            if (value != visionTask.GetCameraName()) {
                Log::Out("Kestrix has a different Name");
                return std::nullopt;
            }
        } else if (name == "TargetPosition") {
            bindings.pose = value;
        } else if (name == "ModelClass") {
            bindings.modelClass = value;
        } else if (name == "ObjectAngleDeg") {
            bindings.angle = value;
        } else if (name == "ObjectScalePercent") {
            bindings.scale = value;
        }
    }
    // An empty name binds nothing: the write would be refused and the robot
    // would go on with the previous pose.
    if (bindings.pose.empty() || bindings.modelClass.empty()) {
        Log::Err(std::string(kFailurePrefix) + kMissingBinding);
        return std::string(kMissingBinding);
    }

    try {
        const DetectionSnapshot snapshot = visionTask.GetDetectionSnapshot();
        // The policy takes a count, so the snapshot's flag becomes 0 or 1.
        const unsigned found = snapshot.hasObject ? 1U : 0U;
        // A snapshot that breaks the contract is treated like no object, so the program still gets
        // defined values.
        if (!VisionRuntimePolicy::IsDetectionContractSatisfied(found, snapshot.classId, kHighestClassId)) {
            Log::Err(std::string(kFailurePrefix) + "detection snapshot violates result contract.");
            PublishNoObjectResult(*this, bindings);
        } else if (VisionRuntimePolicy::ShouldPublishTargetPosition(found, snapshot.classId, kHighestClassId) &&
                   snapshot.hasPosition) {
            App::DataTypes::Matrix44 pose;
            pose.values[3] = snapshot.x;
            pose.values[7] = snapshot.y;
            pose.values[11] = snapshot.z;
            // One rotation from all three angles; setting them one by one
            // loses A near B = +-90 and flips the pose for |B| > 90.
            pose.SetOrientation(snapshot.A, snapshot.B, snapshot.C);
            // The pose is written last; if any earlier write throws, the catch below writes the
            // no-object result instead.
            SetNumberVariable(bindings.modelClass, snapshot.classId);
            if (!bindings.angle.empty()) {
                // An unknown angle is sent as 0 and an unknown score as -1, the same values the
                // no-object result uses.
                SetNumberVariable(bindings.angle, snapshot.hasAngle ? snapshot.angle : 0.0);
            }
            if (!bindings.scale.empty()) {
                SetNumberVariable(bindings.scale, snapshot.hasScore ? snapshot.score : -1.0);
            }
            SetPositionVariable(bindings.pose, pose, 0, 0, 0);
        } else {
            PublishNoObjectResult(*this, bindings);
        }
    } catch (const std::exception& e) {
        // Any standard exception from the snapshot or the writes is logged, then the no-object
        // values are tried; if they go through, the call still counts as a success.
        const std::string reason = e.what();
        Log::Err(kFailurePrefix + reason);
        try {
            PublishNoObjectResult(*this, bindings);
        } catch (const std::exception&) {
            // Nothing reached the robot program's variables.
            return reason;
        }
    }
    return std::nullopt;
}

// Logs one header line with the call's name, id, label, hint and parameter count, then one
// tab-indented line per parameter.
void Vision2DApp::ExamplePrintAppFunctionParameters(const tessara::AppFunction& function) const
{
    std::ostringstream line;
    line << "App function '" << function.name() << "' called with call ID " << function.call_id() << ", label = '"
         << function.label() << "', ui hint = '" << function.ui_hint()
         << "', number of parameters = " << function.parameters_size();
    Log::Out(line.str());
    for (const tessara::AppFunction::Parameter& parameter : function.parameters()) {
        Log::Out("\tparameter '" + parameter.name() + "', value '" + ParameterValueText(parameter) + "'");
    }
}
