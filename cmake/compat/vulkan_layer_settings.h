// Debian 12's Vulkan headers (1.3.239) predate VK_EXT_layer_settings, whose
// C++ types ggml's Vulkan back end names when it creates its instance (it
// chains the settings for the validation layer, which only a validating
// build enables). These are the types with the layout of the later headers;
// with headers that have the extension this file declares nothing.
// Force-included into ggml-vulkan.cpp only (cmake/ThirdParty.cmake).
#pragma once

#include <vulkan/vulkan_core.h>

#ifndef VK_EXT_layer_settings
#include <cstdint>
#include <vector>

namespace vk {

enum class LayerSettingTypeEXT : std::int32_t {
  eBool32 = 0, eInt32 = 1, eInt64 = 2, eUint32 = 3, eUint64 = 4, eFloat32 = 5, eFloat64 = 6, eString = 7
};

struct LayerSettingEXT {
  const char* pLayerName;
  const char* pSettingName;
  LayerSettingTypeEXT type;
  std::uint32_t valueCount;
  const void* pValues;
};

struct LayerSettingsCreateInfoEXT {
  VkStructureType sType = static_cast<VkStructureType>(1000496000);  // VK_STRUCTURE_TYPE_LAYER_SETTINGS_CREATE_INFO_EXT
  const void* pNext = nullptr;
  std::uint32_t settingCount = 0;
  const LayerSettingEXT* pSettings = nullptr;
  explicit LayerSettingsCreateInfoEXT(const std::vector<LayerSettingEXT>& s)
      : settingCount(static_cast<std::uint32_t>(s.size())), pSettings(s.data()) {}
};

}  // namespace vk
#endif
