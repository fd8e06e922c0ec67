// Shared pieces of the vision task core tests: a settings file, pictures, class records and an initialised task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <tinyxml2.h>

#include "tests/support/LogCapture.h"
#include "tests/support/SceneSettings.h"
#include "tests/support/SettingsFileBuilder.h"
#include "tests/support/SyntheticScene.h"
#include "tests/support/TempWorkDir.h"
#include "tests/support/VisionTaskTestAccess.h"
#include "vision/SettingsFile.h"
#include "vision/VisionTask.h"

// Fixture for the vision task core tests. Its set-up writes the pictures that the task reads, and
// its static helpers build settings, seed classes and read back "tessara.xml". That is the file
// name InitTask gives to Init, so the readers below see what the task stored.
class VisionTaskCoreTest : public TempWorkDir {
public:
    using Access = VisionTaskTestAccess;
    using Profile = VisionTask::ObjectClassProfile;

    // Given to Init as the simulation picture. Set-up writes it at 960x540, the same size as the
    // camera's width and height and the calibration picture size in the default file.
    static constexpr const char* kSimulationPicture = "./Data/SimPic.bmp";

    void SetUp() override
    {
        // The base set-up runs before any file is written, because every path below is relative.
        TempWorkDir::SetUp();
        // cv::imwrite does not create folders, so "Data" must exist before the two pictures are
        // written.
        std::filesystem::create_directories("Data");
        // A plain 640x480 picture with every pixel at BGR 60,60,60.
        cv::imwrite("./Data/NoCamera.bmp", cv::Mat(480, 640, CV_8UC3, cv::Scalar(60, 60, 60)));
        cv::imwrite(kSimulationPicture, SyntheticScene::Canvas(960, 540));
    }

    // The "camera" element's attributes of the default file.
    static SettingsFileBuilder::Attributes CameraAttributes()
    {
        // Simulation "1" and the 960x540 size agree with the picture that SetUp writes. Callers
        // may pass a changed copy of this list to DefaultFile to test other camera settings.
        return {
            {"DetectorType", "Contour"},    {"Name", "cell"}, {"CamNumber", "0"}, {"CamPort", "0"}, {"Simulation", "1"},
            {"QualityProfile", "Standard"}, {"width", "960"}, {"height", "540"}};
    }

    // A complete settings file for a 960x540 camera with the whole picture as region.
    static SettingsFileBuilder DefaultFile(SettingsFileBuilder::Attributes camera = CameraAttributes())
    {
        // Each Element call returns the builder, so the chain adds one element per settings
        // section in this order. Camera calibration points are fractions of the 960x540 picture
        // ("normalized"): for example, P0x 0.1 is pixel column 96. They pair by index with the
        // robot points P0..P3.
        SettingsFileBuilder file;
        file.Element("camera", camera)
            .Element("CamCalibrationPoints", {{"P0x", "0.1"},
                                              {"P0y", "0.9"},
                                              {"P1x", "0.9"},
                                              {"P1y", "0.9"},
                                              {"P2x", "0.1"},
                                              {"P2y", "0.1"},
                                              {"P3x", "0.26"},
                                              {"P3y", "0.74"},
                                              {"CalibRotation", "0"},
                                              {"CoordinateSpace", "normalized"},
                                              {"CalibrationPictureWidth", "960"},
                                              {"CalibrationPictureHeight", "540"}})
            .Element("RobCalibrationPoints", {{"P0x", "100"},
                                              {"P0y", "100"},
                                              {"P0z", "0"},
                                              {"P1x", "900"},
                                              {"P1y", "100"},
                                              {"P1z", "0"},
                                              {"P2x", "100"},
                                              {"P2y", "500"},
                                              {"P2z", "0"},
                                              {"P3x", "260"},
                                              {"P3y", "180"},
                                              {"P3z", "0"},
                                              {"PA", "0"},
                                              {"PB", "0"},
                                              {"PC", "180"}})
            .Element("OffsetValues", SceneSettings::OffsetAttributes())
            .Element("FilterConfiguration", SceneSettings::FilterAttributes(1, 0, 0, cv::Rect(0, 0, 960, 540)))
            .Element("ContourDetectorSettings", {{"ColorMinH", "178"},
                                                 {"ColorMinS", "254"},
                                                 {"ColorMinV", "254"},
                                                 {"ColorMaxH", "179"},
                                                 {"ColorMaxS", "255"},
                                                 {"ColorMaxV", "255"},
                                                 {"TestContours", "0"},
                                                 {"MaxContourMatchValue", "1.1"},
                                                 {"FilterByArea", "1"},
                                                 {"MinArea", "100"},
                                                 {"MaxArea", "15000"},
                                                 {"AngleRange", "0"}})
            .Element("OriginalContourSettings", {{"ColorMinH", "0"},
                                                 {"ColorMinS", "0"},
                                                 {"ColorMinV", "0"},
                                                 {"ColorMaxH", "179"},
                                                 {"ColorMaxS", "255"},
                                                 {"ColorMaxV", "255"},
                                                 {"FilterByArea", "0"},
                                                 {"MinArea", "0"},
                                                 {"MaxArea", "15000"},
                                                 {"ContourRotation", "0"},
                                                 {"ReferenceContourPath", "./Data/contourOrig.bmp"}})
            .Element("RuntimeSettings", SceneSettings::RuntimeAttributes());
        return file;
    }

    // A class that detects pure red, enabled, with a colour selection.
    static Profile RedClass(int classId)
    {
        // Hue 0..10 on OpenCV's 0..179 scale, with saturation and value of at least 200, takes in
        // pure red (hue 0, full saturation and value). The maximum saturation and value keep the
        // profile's defaults.
        Profile profile;
        profile.classId = classId;
        profile.className = "Class " + std::to_string(classId);
        profile.enabled = true;
        profile.hasContourSelection = true;
        profile.contourSettings.colorMinH = 0;
        profile.contourSettings.colorMaxH = 10;
        profile.contourSettings.colorMinS = 200;
        profile.contourSettings.colorMinV = 200;
        profile.contourSettings.filterByArea = true;
        profile.contourSettings.minArea = 100;
        profile.contourSettings.maxArea = 200000;
        // Class 1 shares the reference path of the file's OriginalContourSettings. Every other
        // class gets its own path.
        profile.originalContourSettings.referenceContourPath = GetDefaultPath(classId);
        return profile;
    }

    // Five red classes; class 1 selected.
    static std::vector<Profile> FiveRedClasses()
    {
        std::vector<Profile> profiles;
        // Ids 1 to 5. The classes differ only in id, name and reference path. The "selected" class
        // comes from SeedAndPersist's default selectedId of 1, not from this list.
        for (int id = 1; id <= 5; ++id) {
            profiles.push_back(RedClass(id));
        }
        return profiles;
    }

    static std::string GetDefaultPath(int classId)
    {
        // For example, class 3 gives "./Data/contourOrigClass3.bmp".
        return classId == 1 ? "./Data/contourOrig.bmp" : "./Data/contourOrigClass" + std::to_string(classId) + ".bmp";
    }

    // Writes the default file and initialises the task in simulation mode.
    void InitTask(VisionTask& task, const std::string& detectorType = "Contour")
    {
        // The file is written before Init reads its settings. Init is started in simulation mode
        // (true) with the picture written by SetUp.
        DefaultFile().Write();
        task.Init(detectorType, "cell", 0, 0, true, kSimulationPicture, "tessara.xml");
    }

    // Seeds the classes as the loader leaves them and writes them, so the file agrees with memory.
    static void SeedAndPersist(VisionTask& task, std::vector<Profile> profiles, int selectedId = 1)
    {
        // The selected id is set before the classes are seeded. The dirty flag is cleared only
        // after the write succeeds, so tests start with memory and file in agreement and nothing
        // pending. A failed ASSERT_TRUE here ends only this helper; the calling test goes on
        // unless it checks HasFatalFailure.
        Access::SelectedId(task) = selectedId;
        Access::SeedClasses(task, std::move(profiles));
        ASSERT_TRUE(task.PersistObjectClassProfiles());
        Access::ClassesDirty(task) = false;
    }

    // An attribute of the "ObjectClass" element of a class, or of one of its children.
    static std::string ClassAttribute(int classId, const char* child, const char* attribute)
    {
        // Opens the file anew on each call, so the value comes from disk, not from the task's
        // memory.
        SettingsFile::Access access("tessara.xml", SettingsFile::Opening::TestedLoad);
        const tinyxml2::XMLElement* classes = access.Child("ObjectClasses");
        for (const tinyxml2::XMLElement* e = classes ? classes->FirstChildElement("ObjectClass") : nullptr;
             e != nullptr; e = e->NextSiblingElement("ObjectClass")) {
            // An ObjectClass without a ClassId keeps id 0, so it is matched only when classId is
            // 0.
            int id = 0;
            SettingsFile::ReadInt(e, "ClassId", id);
            if (id != classId) {
                continue;
            }
            // A null child reads the attribute from the ObjectClass element itself. The first
            // element with the wanted id wins, even when ids repeat.
            const tinyxml2::XMLElement* target = child == nullptr ? e : e->FirstChildElement(child);
            std::string value;
            SettingsFile::ReadText(target, attribute, value);
            return value;
        }
        // No element carries the wanted id, or there is no ObjectClasses element at all.
        return "";
    }

    static int StoredClassCount()
    {
        // Counts the ObjectClass elements on disk. The count is 0 when the file has no
        // ObjectClasses element.
        SettingsFile::Access access("tessara.xml", SettingsFile::Opening::TestedLoad);
        const tinyxml2::XMLElement* classes = access.Child("ObjectClasses");
        int count = 0;
        for (const tinyxml2::XMLElement* e = classes ? classes->FirstChildElement("ObjectClass") : nullptr;
             e != nullptr; e = e->NextSiblingElement("ObjectClass")) {
            ++count;
        }
        return count;
    }

    // True when `wanted` appear in `lines` in this order (other lines may lie between).
    static bool HasSubsequence(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
    {
        // Greedy match: each wanted entry uses up the first later line equal to it. For example,
        // lines {a, x, b} hold {a, b} but not {b, a}. Wanted {a, a} needs two "a" lines. An empty
        // wanted list is always found.
        std::size_t next = 0;
        for (const std::string& line : lines) {
            if (next < wanted.size() && line == wanted[next]) {
                ++next;
            }
        }
        return next == wanted.size();
    }

    // cv::imdecode returns an empty Mat when the bytes do not decode. IMREAD_COLOR gives a
    // three-channel BGR picture.
    static cv::Mat Decode(const std::vector<unsigned char>& jpeg) { return cv::imdecode(jpeg, cv::IMREAD_COLOR); }
};

// Runs `operation` on another thread while the test holds the task's state
// lock, and tells whether it finished only after the lock was released.
inline bool WaitsForStateLock(VisionTask& task, const std::function<void()>& operation)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    std::vector<std::string> order;

    // The state lock is taken before the worker exists, so the operation always starts while the
    // lock is held. The worker is another thread, so the recursive mutex does not let it in.
    std::unique_lock<std::recursive_mutex> state(VisionTaskTestAccess::StateMutex(task));
    std::thread worker([&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            started = true;
        }
        changed.notify_all();
        operation();
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back("done");
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits at most five seconds for the worker to begin.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return started; });
        // Gives an operation that does not wait the chance to finish first.
        changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return !order.empty(); });
        // "released" is recorded before the state lock is let go. If the operation did not wait
        // for the lock and finished within the 50 ms, "done" is already first.
        order.push_back("released");
    }
    // Lets an operation that waits on the state lock go on; its "done" then lands after
    // "released".
    state.unlock();
    worker.join();
    // True only for exactly "released" followed by "done".
    return order.size() == 2 && order[0] == "released" && order[1] == "done";
}
