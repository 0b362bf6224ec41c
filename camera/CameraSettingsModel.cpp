/*
 * Keeps a copy of the device's control list and values, from which lookups are answered without
 * asking the camera. Changes go to the device first, and the copy is then updated from what it
 * reports. Settings for saving bypass the copy and are read from the device afresh.
 */
#include "camera/CameraSettingsModel.h"

#include <algorithm>

namespace glimvex {

CameraSettingsModel::CameraSettingsModel(CameraControls& device) : device_(device) { refresh(); }

void CameraSettingsModel::refresh() {
  controls_ = device_.queryControls();
  values_.clear();
  for (const CameraControl& c : controls_) values_.push_back(device_.getControl(c.id).value_or(c.defaultValue));
}

const CameraControl* CameraSettingsModel::find(uint32_t id) const {
  auto it = std::find_if(controls_.begin(), controls_.end(), [&](const CameraControl& c) { return c.id == id; });
  return it == controls_.end() ? nullptr : &*it;
}

int32_t CameraSettingsModel::value(uint32_t id) const {
  const CameraControl* c = find(id);
  // find points into controls_, so the offset from its start is also the index into values_.
  return c ? values_[static_cast<size_t>(c - controls_.data())] : 0;
}

std::optional<int32_t> CameraSettingsModel::apply(uint32_t id, int32_t value) {
  const CameraControl* c = find(id);
  if (!c) return std::nullopt;
  const bool mode = c->isMode();
  if (!device_.setControl(id, c->nearestAllowed(value))) return std::nullopt;
  if (mode) {
    // Replaces controls_, which leaves c dangling; the return below therefore looks the control up
    // again by id.
    refresh();
  } else {
    values_[static_cast<size_t>(c - controls_.data())] = device_.getControl(id).value_or(c->nearestAllowed(value));
  }
  return this->value(id);
}

void CameraSettingsModel::resetToDefaults() {
  const std::vector<CameraControl> all = controls_;
  for (bool modes : {true, false})
    for (const CameraControl& c : all)
      if (c.isMode() == modes) device_.setControl(c.id, c.defaultValue);
  // Refused defaults are not tracked above; reading back shows what the camera really holds.
  refresh();
}

CameraSettings CameraSettingsModel::settings() const { return captureCameraSettings(device_); }

}  // namespace glimvex
