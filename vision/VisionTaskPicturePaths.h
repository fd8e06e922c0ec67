// The files the vision task keeps its pictures in, relative to the working directory; the wizard uses them too.
#pragma once

namespace VisionTaskPicturePaths {

// The camera calibration's picture: written by the mark search, shown as "calibration".
inline constexpr char kCalibration[] = "./Data/CalibrationPicture.bmp";
// The calibration picture as it was when the wizard entered the camera
// calibration, written back when the round is left without adopting.
inline constexpr char kCalibrationCache[] = "./Data/CalibrationPictureCache.bmp";
// What the mark search reads in simulation mode.
inline constexpr char kSimulationCalibration[] = "./Data/SimPicCalib.bmp";
// The picture that stands in for a camera that cannot be opened.
inline constexpr char kFallback[] = "./Data/NoCamera.bmp";

}  // namespace VisionTaskPicturePaths
