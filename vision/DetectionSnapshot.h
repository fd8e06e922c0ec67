// The published result of a detection pass, copied out by readers under the snapshot lock.
#pragma once

#include <array>
#include <cstdint>

// The best object of one class in the last pass.
struct ClassDetectionSlot {
    int classId = 0;  // 1 to 5, fixed by the slot's place
    int count = 0;
    bool found = false;
    float x = 0;
    float y = 0;
    float z = 0;
    float A = 0;
    float B = 0;
    float C = 0;
    double angle = -1;  // robot angle of the best object
    double score = -1;  // scale in percent of the best object
    bool hasAngle = false;
};

// What a robot program acts on: the best object of the last pass and one slot per class.
struct DetectionSnapshot {
    bool hasObject = false;
    int classId = 0;
    bool hasPosition = false;  // x to C are a usable robot pose
    bool hasAngle = false;
    bool hasScore = false;
    std::uint64_t sequence = 0;  // publications and invalidations since construction
    double angle = 0;
    double score = -1;
    float x = 0;
    float y = 0;
    float z = 0;
    float A = 0;
    float B = 0;
    float C = 0;
    std::array<ClassDetectionSlot, 5> classSlots{{{1}, {2}, {3}, {4}, {5}}};
};
