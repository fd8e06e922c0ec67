// The scripted test camera.
#include "tests/support/FakeCameraDevice.h"

#include <sstream>

#include <opencv2/videoio.hpp>

bool FakeCameraDevice::Call::operator==(const Call& other) const
{
    // All three fields are compared, so two Set calls with different values differ. Plain calls
    // carry zeros, so they match on kind alone.
    return kind == other.kind && property == other.property && value == other.value;
}

void FakeCameraDevice::QueueOpenResults(const std::vector<bool>& results)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Results are appended, so results queued earlier are used first.
    openResults.insert(openResults.end(), results.begin(), results.end());
}

void FakeCameraDevice::SetDefaultOpenResult(bool opens)
{
    std::lock_guard<std::mutex> lock(mutex);
    defaultOpenResult = opens;
}

void FakeCameraDevice::QueueFrame(const cv::Mat& frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The frame is cloned because a cv::Mat copy shares its pixels, and a later change by the
    // caller would otherwise alter the queued frame.
    frames.push_back(frame.clone());
}

void FakeCameraDevice::QueueFrames(const std::vector<cv::Mat>& feed)
{
    // Each frame takes the lock separately through QueueFrame.
    for (const cv::Mat& frame : feed) {
        QueueFrame(frame);
    }
}

void FakeCameraDevice::SetSteadyFrame(const cv::Mat& frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    // NextFrameLocked clones this again on every delivery, so a reader can never change the steady
    // frame.
    steadyFrame = frame.clone();
}

void FakeCameraDevice::ReportSize(double width, double height)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Once set, even to 0, these take precedence over values set through Set for width and height.
    reportedWidth = width;
    reportedHeight = height;
}

std::vector<FakeCameraDevice::Call> FakeCameraDevice::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

std::vector<FakeCameraDevice::Call> FakeCameraDevice::CallsOf(std::initializer_list<Kind> kinds) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Call> result;
    for (const Call& call : calls) {
        // The break keeps each call once, even when `kinds` names the same kind twice.
        for (Kind kind : kinds) {
            if (call.kind == kind) {
                result.push_back(call);
                break;
            }
        }
    }
    return result;
}

int FakeCameraDevice::Count(Kind kind) const
{
    std::lock_guard<std::mutex> lock(mutex);
    int count = 0;
    for (const Call& call : calls) {
        count += call.kind == kind ? 1 : 0;
    }
    return count;
}

void FakeCameraDevice::ClearCalls()
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
}

std::size_t FakeCameraDevice::QueuedFrames() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
}

// PrintTo uses this text. For Open, the index is printed as the property and the api as the value.
std::string FakeCameraDevice::Describe(const Call& call)
{
    std::ostringstream text;
    switch (call.kind) {
    case Kind::Open:
        text << "Open(" << call.property << ", api " << call.value << ")";
        break;
    case Kind::IsOpened:
        text << "IsOpened()";
        break;
    case Kind::Set:
        text << "Set(" << call.property << ", " << call.value << ")";
        break;
    case Kind::Get:
        text << "Get(" << call.property << ")";
        break;
    case Kind::Read:
        text << "Read()";
        break;
    case Kind::Grab:
        text << "Grab()";
        break;
    case Kind::Retrieve:
        text << "Retrieve()";
        break;
    case Kind::Release:
        text << "Release()";
        break;
    }
    return text.str();
}

bool FakeCameraDevice::Open(int index, int api)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Every open is recorded before its outcome is known, including opens that fail.
    calls.push_back(OpenCall(index, api));
    // Like cv::VideoCapture::open, opening first closes what was open.
    opened = false;
    grabbed.release();
    // The default applies only once the queued results have run out.
    bool opens = defaultOpenResult;
    if (!openResults.empty()) {
        opens = openResults.front();
        openResults.pop_front();
    }
    opened = opens;
    return opens;
}

bool FakeCameraDevice::IsOpened() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // `calls` is mutable, so const methods such as this one can still record.
    calls.push_back(PlainCall(Kind::IsOpened));
    return opened;
}

bool FakeCameraDevice::Set(int property, double value)
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(SetCall(property, value));
    // A closed device records the call but stores nothing.
    if (!opened) {
        return false;
    }
    // An existing entry is updated in place, so each property appears only once in `properties`.
    for (auto& entry : properties) {
        if (entry.first == property) {
            entry.second = value;
            return true;
        }
    }
    properties.emplace_back(property, value);
    return true;
}

double FakeCameraDevice::Get(int property) const
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(GetCall(property));
    if (!opened) {
        return 0;
    }
    // The reported size wins over any value set for these two properties. Testing the optional
    // rather than its value lets a reported 0 win too.
    if (property == cv::CAP_PROP_FRAME_WIDTH && reportedWidth) {
        return *reportedWidth;
    }
    if (property == cv::CAP_PROP_FRAME_HEIGHT && reportedHeight) {
        return *reportedHeight;
    }
    for (const auto& entry : properties) {
        if (entry.first == property) {
            return entry.second;
        }
    }
    return 0;
}

// The caller must hold `mutex`. A queued frame is returned as stored, and an empty one yields a
// failed read; after the queue, a fresh clone of the steady frame is returned.
cv::Mat FakeCameraDevice::NextFrameLocked()
{
    if (!frames.empty()) {
        cv::Mat next = frames.front();
        frames.pop_front();
        return next;
    }
    return steadyFrame.clone();
}

bool FakeCameraDevice::Read(cv::Mat& frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(PlainCall(Kind::Read));
    if (!opened) {
        // The output is cleared so the caller does not keep a stale frame from an earlier read.
        frame.release();
        return false;
    }
    frame = NextFrameLocked();
    return !frame.empty();
}

bool FakeCameraDevice::Grab()
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(PlainCall(Kind::Grab));
    if (!opened) {
        grabbed.release();
        return false;
    }
    // Grab uses up a frame exactly as Read does; Retrieve only copies it.
    grabbed = NextFrameLocked();
    return !grabbed.empty();
}

bool FakeCameraDevice::Retrieve(cv::Mat& frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(PlainCall(Kind::Retrieve));
    if (!opened || grabbed.empty()) {
        frame.release();
        return false;
    }
    // `grabbed` is kept, so calling Retrieve again without a new Grab returns the same frame
    // again.
    frame = grabbed.clone();
    return true;
}

void FakeCameraDevice::Release()
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(PlainCall(Kind::Release));
    // `properties` is kept: Get returns 0 while closed, but the stored values come back after a
    // reopen.
    opened = false;
    grabbed.release();
}

void PrintTo(const FakeCameraDevice::Call& call, std::ostream* out) { *out << FakeCameraDevice::Describe(call); }
