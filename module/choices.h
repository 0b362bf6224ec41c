// The choices a user makes in the configure sheet, as the module and its
// hosts name them: the detail levels with their bug counts, and the sprites.
#pragma once

namespace glimvex {

// Where nothing is stored: detail level 2 and sprite 0.
inline constexpr int kDefaultDetailLevel = 2;
inline constexpr int kDefaultSprite = 0;

// Active bugs at a detail level 0..4; 0 for any other level.
int bugsAtDetailLevel(int level);

// The sprites by slot: the resource (PNG) and what the user calls the shape.
struct Sprite {
  const char* resource;
  const char* label;
};
inline constexpr int kSpriteCount = 3;
inline constexpr Sprite kSprites[kSpriteCount] = {{"c0", "bug"}, {"circle", "circle"}, {"square", "square"}};

// A detail level and a sprite slot.
struct Choices {
  int level = kDefaultDetailLevel;
  int sprite = kDefaultSprite;
  bool operator==(const Choices&) const = default;
};

}  // namespace glimvex
