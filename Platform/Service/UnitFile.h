// A service's systemd unit, what registering a service with the service
// control manager was: "<Name>.service" in the system's unit folder
// (/etc/systemd/system) when root installs it, else in the user's
// ($XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user);
// $QVT_SERVICE_UNIT_DIR names another folder. The unit starts the program
// that wrote it on the state root it was written under; an automatic start
// type also links it into the target the system starts (multi-user.target,
// or default.target for a user), as "systemctl enable" does.
#pragma once

#include <string>

namespace Qvt::Service {

class TService;

struct SUnitPlace {
    std::string folder;
    bool system = false; // a unit of the system's manager, else the user's
};

// Where units are written for the calling user; an empty folder when the
// user has no home to take it from.
SUnitPlace ServiceUnitPlace();

// The unit's text: `program` and `stateRoot` are absolute paths. False when
// one of them cannot stand in a unit file: a control character, or a quote,
// an apostrophe or a backslash in the program's path, which systemd refuses
// in the name of a program it starts.
bool ServiceUnitText(const TService& service, const std::string& program, const std::string& stateRoot,
                     bool systemUnit, std::string& text);

// Writes the unit (replacing an older one) and, for an automatic start,
// its link in the target's ".wants" folder. `path` is the unit's path;
// on failure `error` says why and nothing is left half written.
bool InstallServiceUnit(const TService& service, std::string& path, std::string& error);
// Removes the unit and its link; "not installed" when there is no unit.
bool UninstallServiceUnit(const TService& service, std::string& path, std::string& error);

} // namespace Qvt::Service
