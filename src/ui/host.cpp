// The records between the main loop and the menus.
#include "ui/host.h"

namespace {

struct HostState {
  UiHost host;          // filled by the main loop
  UiRequests requests;  // filled by the menus, emptied by the main loop
};

HostState state;

}  // namespace

UiHost& ui_host() { return state.host; }

UiRequests& ui_requests() { return state.requests; }
