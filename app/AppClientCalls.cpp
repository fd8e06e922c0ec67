// The client's blocking calls: message dialogs, the tool pose and the program variables.
#include "app/AppClient.h"

#include <chrono>
#include <stdexcept>

#include "app/Utf8Text.h"
#include "vision/Log.h"

namespace App {

namespace {

// Carries out the client's blocking calls to the controller: message dialogs, the tool pose, and
// reading or writing program variables. Each call makes its own ClientContext and registers it
// with callContexts through a Scope for as long as the call runs, so that Disconnect's CancelAll
// can end it. Only after that does it check the stop flag, fill the request with appName and texts
// made valid UTF-8, and call the stub. Received variables become NumberVariable or
// PositionVariable objects through ToProgramVariable. The setters each build one ProgramVariable
// message and pass it to SetProgramVariable. Failures throw std::runtime_error, except in the
// dialog, which only logs them.
constexpr std::chrono::seconds kGetTcpDeadline{5};

// Copies the first count values and pads with 0.0 where from is shorter, ignoring any extras; e.g.
// from {1, 2} with count 3 gives {1, 2, 0}. The target must hold count doubles.
void CopyFirst(const google::protobuf::RepeatedField<double>& from, double* to, int count)
{
    for (int i = 0; i < count; ++i) {
        to[i] = i < from.size() ? from.Get(i) : 0.0;
    }
}

// Nothing when the variable carries no value the client knows; that is logged.
std::shared_ptr<DataTypes::ProgramVariable> ToProgramVariable(const tessara::ProgramVariable& variable)
{
    // A number is tested first; every other case must be a position to be converted at all.
    if (variable.has_number()) {
        return std::make_shared<DataTypes::NumberVariable>(variable.name(), variable.number());
    }
    if (!variable.has_position()) {
        Log::Err("received unknown variable type");
        return nullptr;
    }
    const tessara::ProgramVariable_ProgramVariablePosition& position = variable.position();
    auto result = std::make_shared<DataTypes::PositionVariable>(variable.name());
    // The three position forms are tried in order: joints, then cartesian, then both. Only the
    // matching parts are filled, so a joints-only variable keeps cartesianPose as the constructor
    // left it.
    if (position.has_robot_joints()) {
        CopyFirst(position.robot_joints().joints(), result->robotJoints.data(), 6);
    } else if (position.has_cartesian()) {
        result->cartesianPose = DataTypes::Matrix44(position.cartesian());
    } else if (position.has_both()) {
        CopyFirst(position.both().robot_joints().joints(), result->robotJoints.data(), 6);
        // An absent matrix converts as an empty one, which the conversion refuses.
        result->cartesianPose = DataTypes::Matrix44(position.both().cartesian());
    } else {
        Log::Err("received unknown variable value type");
        return nullptr;
    }
    // Every converted position gets exactly three external joints, zero-padded when fewer arrive.
    CopyFirst(position.external_joints(), result->externalJoints.data(), 3);
    return result;
}

// Appends rather than sets, so it relies on a fresh position; each setter calls it once on a new
// variable.
void SetExternalJoints(tessara::ProgramVariable_ProgramVariablePosition& position, double external1, double external2,
                       double external3)
{
    position.add_external_joints(external1);
    position.add_external_joints(external2);
    position.add_external_joints(external3);
}

// Appends the six joints in argument order to an empty joints list.
void SetJoints(tessara::ProgramVariable_ProgramVariablePosition_Joints& joints, double joint1, double joint2,
               double joint3, double joint4, double joint5, double joint6)
{
    for (double value : {joint1, joint2, joint3, joint4, joint5, joint6}) {
        joints.add_joints(value);
    }
}

}  // namespace

// Called by the throwing calls after their context is registered, so a stop set between the two
// still finds the context to cancel.
void AppClient::RequireNotStopped() const
{
    if (stopRequested) {
        throw std::runtime_error("not connected");
    }
}

void AppClient::ShowMessageDialog(tessara::ShowDialogRequest_DialogType type, const std::string& title,
                                  const std::string& message)
{
    grpc::ClientContext context;
    CallContextRegistry::Scope inFlight(callContexts, context);
    // Tested after registering, so a Disconnect that sets the flag meanwhile
    // still cancels this call.
    if (stopRequested) {
        return;
    }
    tessara::ShowDialogRequest request;
    request.set_app_name(appName);
    tessara::ShowDialogRequest_MessageDialog& dialog = *request.mutable_message_dialog();
    dialog.set_type(type);
    dialog.set_title(ValidUtf8(title));
    dialog.set_message(ValidUtf8(message));
    tessara::ShowDialogResponse response;
    // The response content is not used, and a failed status is only logged, so the caller cannot
    // tell whether the dialog appeared.
    const grpc::Status status = stub->ShowDialog(&context, request, &response);
    if (!status.ok()) {
        Log::Err("[AppClient] ShowDialog failed: " + status.error_message());
    }
}

DataTypes::Matrix44 AppClient::GetTcp()
{
    grpc::ClientContext context;
    // A controller that never answers must not hold the caller (the event reader) for ever.
    context.set_deadline(std::chrono::system_clock::now() + kGetTcpDeadline);
    CallContextRegistry::Scope inFlight(callContexts, context);
    RequireNotStopped();
    tessara::GetTCPRequest request;
    request.set_app_name(appName);
    tessara::Matrix44 response;
    const grpc::Status status = stub->GetTCP(&context, request, &response);
    if (!status.ok()) {
        throw std::runtime_error("request GetTCP failed: " + status.error_message());
    }
    // The conversion may throw on a matrix it refuses, after the call itself succeeded.
    return DataTypes::Matrix44(response);
}

std::map<std::string, std::shared_ptr<DataTypes::ProgramVariable>> AppClient::GetProgramVariables(
    const std::unordered_set<std::string>& names)
{
    grpc::ClientContext context;
    CallContextRegistry::Scope inFlight(callContexts, context);
    RequireNotStopped();
    tessara::ProgramVariablesRequest request;
    request.set_app_name(appName);
    for (const std::string& name : names) {
        request.add_variable_names(ValidUtf8(name));
    }

    std::map<std::string, std::shared_ptr<DataTypes::ProgramVariable>> result;
    // A server stream that yields one message per variable the controller returns.
    std::unique_ptr<grpc::ClientReader<tessara::ProgramVariable>> reader = stub->GetProgramVariables(&context, request);
    tessara::ProgramVariable variable;
    try {
        // The same message is reused for each Read; each converted object is new, so the map holds
        // no references into it. Names that do not come back are simply absent, a repeated name
        // keeps the last value, and variables of an unknown kind are logged and skipped.
        while (reader->Read(&variable)) {
            if (std::shared_ptr<DataTypes::ProgramVariable> converted = ToProgramVariable(variable)) {
                result[variable.name()] = std::move(converted);
            }
        }
    } catch (...) {
        // A refused matrix: end the call cleanly before the error goes on.
        context.TryCancel();
        // Reads until false before calling Finish. The Finish status is discarded so that the
        // original exception is the one that propagates.
        while (reader->Read(&variable)) {
        }
        reader->Finish();
        throw;
    }
    // A broken stream must not pass for a complete answer.
    const grpc::Status status = reader->Finish();
    if (!status.ok()) {
        throw std::runtime_error("request GetProgramVariables failed: " + status.error_message());
    }
    return result;
}

std::shared_ptr<DataTypes::ProgramVariable> AppClient::GetProgramVariable(const std::string& name)
{
    // Rejected before any call is made.
    if (name.empty()) {
        throw std::runtime_error("requested variable with empty name");
    }
    // A missing entry means the controller sent nothing under that name, or sent something that
    // could not be converted.
    std::map<std::string, std::shared_ptr<DataTypes::ProgramVariable>> variables = GetProgramVariables({name});
    const auto found = variables.find(name);
    if (found == variables.end()) {
        throw std::runtime_error("failed to get variable '" + name + "': variable does not exist");
    }
    return found->second;
}

std::shared_ptr<DataTypes::NumberVariable> AppClient::GetNumberVariable(const std::string& name)
{
    // The cast yields null when the variable is a position, which becomes an error naming the
    // variable.
    auto number = std::dynamic_pointer_cast<DataTypes::NumberVariable>(GetProgramVariable(name));
    if (!number) {
        throw std::runtime_error("requested variable '" + name + "' is no number variable");
    }
    return number;
}

std::shared_ptr<DataTypes::PositionVariable> AppClient::GetPositionVariable(const std::string& name)
{
    // The cast yields null when the variable is a number.
    auto position = std::dynamic_pointer_cast<DataTypes::PositionVariable>(GetProgramVariable(name));
    if (!position) {
        throw std::runtime_error("requested variable '" + name + "' is no position variable");
    }
    return position;
}

void AppClient::SetProgramVariable(const tessara::ProgramVariable& variable)
{
    grpc::ClientContext context;
    CallContextRegistry::Scope inFlight(callContexts, context);
    RequireNotStopped();
    tessara::SetProgramVariablesRequest request;
    request.set_app_name(appName);
    tessara::ProgramVariable& sent = *request.add_variables();
    // Copies the whole message, then repairs only the name; the numeric fields need no text check.
    sent = variable;
    MakeValidUtf8(*sent.mutable_name());
    tessara::SetProgramVariablesResponse response;
    const grpc::Status status = stub->SetProgramVariables(&context, request, &response);
    if (!status.ok()) {
        throw std::runtime_error("request SetProgramVariables failed: " + status.error_message());
    }
}

void AppClient::SetNumberVariable(const std::string& name, double value)
{
    tessara::ProgramVariable variable;
    variable.set_name(name);
    variable.set_number(value);
    SetProgramVariable(variable);
}

void AppClient::SetPositionVariable(const std::string& name, double joint1, double joint2, double joint3, double joint4,
                                    double joint5, double joint6, double external1, double external2, double external3)
{
    tessara::ProgramVariable variable;
    variable.set_name(name);
    tessara::ProgramVariable_ProgramVariablePosition& position = *variable.mutable_position();
    // Joints only: the controller receives no cartesian pose for this variable.
    SetJoints(*position.mutable_robot_joints(), joint1, joint2, joint3, joint4, joint5, joint6);
    SetExternalJoints(position, external1, external2, external3);
    SetProgramVariable(variable);
}

void AppClient::SetPositionVariable(const std::string& name, DataTypes::Matrix44 pose, double external1,
                                    double external2, double external3)
{
    tessara::ProgramVariable variable;
    variable.set_name(name);
    tessara::ProgramVariable_ProgramVariablePosition& position = *variable.mutable_position();
    *position.mutable_cartesian() = pose.ToGrpc();
    SetExternalJoints(position, external1, external2, external3);
    SetProgramVariable(variable);
}

void AppClient::SetPositionVariable(const std::string& name, DataTypes::Matrix44 pose, double joint1, double joint2,
                                    double joint3, double joint4, double joint5, double joint6, double external1,
                                    double external2, double external3)
{
    tessara::ProgramVariable variable;
    variable.set_name(name);
    tessara::ProgramVariable_ProgramVariablePosition& position = *variable.mutable_position();
    // Both forms go into the same both message, while the external joints stay on the position
    // itself.
    tessara::ProgramVariable_ProgramVariablePosition_CartAndJoints& both = *position.mutable_both();
    SetJoints(*both.mutable_robot_joints(), joint1, joint2, joint3, joint4, joint5, joint6);
    *both.mutable_cartesian() = pose.ToGrpc();
    SetExternalJoints(position, external1, external2, external3);
    SetProgramVariable(variable);
}

}  // namespace App
