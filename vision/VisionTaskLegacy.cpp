// The single-detector road: objects from a detector's own result, and that
// result kept in step in contour mode.
#include "vision/VisionTask.h"

// Rebuilds the object list from the detector's own result. Every object takes the detector's
// single angle. Poses come from the selected class profile or, when no class is selected, from a
// default profile that carries the legacy offsets. Robot angle, scale and match value are set to
// -1 because this detector does not report them. Ranking then picks the primary object.
void VisionTask::PopulateDetectedObjectsFromLegacyDetector()
{
    detectedObjects.clear();
    primaryIndex = -1;
    if (!detector) {
        return;
    }

    ObjectClassProfile fallback;
    const ObjectClassProfile* profile = GetSelectedObjectClassProfile();
    if (profile == nullptr) {
        fallback.offsetX = legacyOffsetX;
        fallback.offsetY = legacyOffsetY;
        fallback.offsetZ = legacyOffsetZ;
        fallback.offsetAngle = legacyOffsetAngle;
        profile = &fallback;
    }

    const double angle = detector->angleValue;
    for (const cv::Point& center : detector->detectedCenters) {
        DetectedObject object;
        object.classId = profile->classId;
        object.pixelX = center.x;
        object.pixelY = center.y;
        object.angle = angle;
        object.robotAngle = -1;
        object.scalePercent = -1;
        object.matchValue = -1;
        ComputeObjectPose(*profile, center, angle, object);
        detectedObjects.push_back(object);
    }
    RankDetectedObjects();
}

// Works in the opposite direction: the detector's centres are rewritten from the current object
// list, and its angle becomes the primary object's angle, or 0 when there is none. The detector's
// result then matches the objects a contour evaluation produced.
void VisionTask::SyncLegacyDetectorState()
{
    if (!detector) {
        return;
    }
    detector->detectedCenters.clear();
    for (const DetectedObject& object : detectedObjects) {
        detector->detectedCenters.emplace_back(object.pixelX, object.pixelY);
    }
    const DetectedObject* best = GetPrimaryDetectedObject();
    detector->angleValue = best != nullptr ? best->angle : 0;
}
