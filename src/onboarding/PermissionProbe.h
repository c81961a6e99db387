#pragma once

#include <functional>
#include <memory>

namespace kestrune {

// The three permissions the onboarding explains, asked of the desktop. The wizard holds one and
// asks it again whenever it re-checks; tests hand in a probe whose answers they set. Main thread.
class PermissionProbe {
public:
    enum class Permission { Accessibility, FullDiskAccess, Microphone };

    virtual ~PermissionProbe() = default;

    virtual bool isGranted(Permission permission) = 0;
    // False for a permission the desktop has no counterpart for, which then counts as granted.
    virtual bool isRequired(Permission permission) = 0;
    // Shows where the user can grant it (the desktop's settings); false when there is no such
    // place to open.
    virtual bool requestAccess(Permission permission) = 0;

    // Linux: no Accessibility trust nor file-access grant to ask for; the microphone is there
    // when the system lists an audio input.
    static std::unique_ptr<PermissionProbe> system();
};

} // namespace kestrune
