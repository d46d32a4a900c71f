#include "SimProfiles.h"

namespace sim {

const std::vector<BoardProfile>& Profiles() {
  static const std::vector<BoardProfile> profiles = [] {
    std::vector<BoardProfile> p;
    BoardProfile standard;
    standard.Name = "standard";
    standard.Register0 = 0x000114;  // hardware id 1, model code 20
    standard.Register11 = 0x030201;
    standard.Revision = 0x031A14;
    standard.Revision2 = 0x150600;
    p.push_back(standard);

    BoardProfile newgen = standard;
    newgen.Name = "newgen";
    newgen.SubsystemDevice = 0x0002;
    newgen.Register0 = 0x00C21C;  // hardware id 194, model code 28
    newgen.Revision = 0x00C21C;
    p.push_back(newgen);
    return p;
  }();
  return profiles;
}

const BoardProfile* FindProfile(const std::string& name) {
  for (const auto& p : Profiles()) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

}  // namespace sim
