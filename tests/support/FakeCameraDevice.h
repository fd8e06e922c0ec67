// A scripted camera for tests: frames, open results and reported sizes are fed
// in, every call is recorded in order.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/CameraDevice.h"

// Behaves as a camera that opens (or not) as scripted and delivers the fed
// frames one per read. An empty frame in the feed is a failed read; once the
// feed is used up, reads deliver the steady frame (none set: every read fails).
// A closed device fails every read and consumes nothing. Properties set are
// remembered; the frame width and height read back are the reported size when
// one is scripted (0 included), else the last value set; a closed device reads
// back 0 for every property. Safe to inspect from another thread.
class FakeCameraDevice final : public CameraDevice {
public:
    enum class Kind { Open, IsOpened, Set, Get, Read, Grab, Retrieve, Release };

    // One recorded call: Open(index -> property, api -> value), Set(property, value),
    // Get(property); other kinds carry nothing.
    struct Call {
        Kind kind = Kind::Open;
        int property = 0;
        double value = 0;
        bool operator==(const Call& other) const;
        bool operator!=(const Call& other) const { return !(*this == other); }
    };

    static Call OpenCall(int index, int api) { return {Kind::Open, index, static_cast<double>(api)}; }
    static Call SetCall(int property, double value) { return {Kind::Set, property, value}; }
    static Call GetCall(int property) { return {Kind::Get, property, 0}; }
    static Call PlainCall(Kind kind) { return {kind, 0, 0}; }

    FakeCameraDevice() = default;

    // --- Script -------------------------------------------------------------
    // Results of the next opens, in order; after them every open gives the default (true).
    void QueueOpenResults(const std::vector<bool>& results);
    void SetDefaultOpenResult(bool opens);
    // Frames of the next reads (grabs), in order; an empty picture is a failed read.
    void QueueFrame(const cv::Mat& frame);
    void QueueFrames(const std::vector<cv::Mat>& frames);
    // Delivered (as a copy) by every read once the queue is empty; empty: reads fail.
    void SetSteadyFrame(const cv::Mat& frame);
    // What the frame width and height read back as while open.
    void ReportSize(double width, double height);

    // --- Record ---------------------------------------------------------------
    std::vector<Call> Calls() const;
    // Only the calls of these kinds, in order.
    std::vector<Call> CallsOf(std::initializer_list<Kind> kinds) const;
    int Count(Kind kind) const;
    void ClearCalls();
    std::size_t QueuedFrames() const;

    static std::string Describe(const Call& call);

    // --- CameraDevice -----------------------------------------------------------
    bool Open(int index, int api) override;
    bool IsOpened() const override;
    bool Set(int property, double value) override;
    double Get(int property) const override;
    bool Read(cv::Mat& frame) override;
    bool Grab() override;
    bool Retrieve(cv::Mat& frame) override;
    void Release() override;

private:
    // The next frame of the feed; empty when the read fails.
    cv::Mat NextFrameLocked();

    mutable std::mutex mutex;
    mutable std::vector<Call> calls;
    std::deque<bool> openResults;
    bool defaultOpenResult = true;
    std::deque<cv::Mat> frames;
    cv::Mat steadyFrame;
    std::optional<double> reportedWidth;
    std::optional<double> reportedHeight;
    std::vector<std::pair<int, double>> properties;
    cv::Mat grabbed;
    bool opened = false;
};

// Readable gtest output for recorded calls.
void PrintTo(const FakeCameraDevice::Call& call, std::ostream* out);
