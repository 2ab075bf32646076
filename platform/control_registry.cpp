/*
 * Keeps the process-wide table of control classes behind one mutex and turns class ids into new
 * controls. Registration checks the class, then replaces an entry with the same class id in place
 * or appends a new one. Lookups by class id or ProgID scan the vector in registration order with
 * the case-blind member-name comparison. create copies the factory under the lock and calls it
 * after releasing it, so a factory may use the registry itself without blocking on the mutex.
 */
#include "platform/control_registry.h"

namespace kv4r::platform {

const char* registryCodeName(RegistryCode code) {
  // Any value of 0 or above reads as "ok", so positive codes are treated as success too.
  if (code >= 0) return "ok";
  switch (code) {
    case kRegistryNotRegistered:
      return "class not registered";
    case kRegistryBadClass:
      return "incomplete class registration";
    case kRegistryCreateFailed:
      return "control creation failed";
    default:
      return "unknown code";
  }
}

ControlRegistry& ControlRegistry::instance() {
  // A function-local static is built on the first call, and C++ makes that first initialisation
  // safe across threads.
  static ControlRegistry registry;
  return registry;
}

int ControlRegistry::registerClass(ControlClass control_class) {
  // This check reads only the argument, so it runs before the lock is taken.
  if (control_class.class_id.empty() || control_class.prog_id.empty() || !control_class.create) {
    return kRegistryBadClass;
  }
  std::lock_guard lock(mutex_);
  for (ControlClass& existing : classes_) {
    // Only class ids are kept unique. Two classes may share a ProgID, and then classIdOfProgId
    // returns the one registered earlier.
    if (memberNamesEqual(existing.class_id, control_class.class_id)) {
      existing = std::move(control_class);
      return kRegistryOk;
    }
  }
  classes_.push_back(std::move(control_class));
  return kRegistryOk;
}

int ControlRegistry::unregisterClass(std::string_view class_id) {
  std::lock_guard lock(mutex_);
  for (auto it = classes_.begin(); it != classes_.end(); ++it) {
    if (memberNamesEqual(it->class_id, class_id)) {
      // Erasing the first match is enough, because registerClass never stores two entries whose
      // class ids differ only in case.
      classes_.erase(it);
      return kRegistryOk;
    }
  }
  return kRegistryNotRegistered;
}

bool ControlRegistry::isRegistered(std::string_view class_id) const {
  std::lock_guard lock(mutex_);
  for (const ControlClass& c : classes_) {
    if (memberNamesEqual(c.class_id, class_id)) return true;
  }
  return false;
}

std::optional<std::string> ControlRegistry::classIdOfProgId(std::string_view prog_id) const {
  std::lock_guard lock(mutex_);
  for (const ControlClass& c : classes_) {
    if (memberNamesEqual(c.prog_id, prog_id)) return c.class_id;
  }
  return std::nullopt;
}

int ControlRegistry::create(std::string_view class_id, std::unique_ptr<Dispatch>& control) const {
  // The control is cleared first so that every failing path returns with it null.
  control.reset();
  std::function<std::unique_ptr<Dispatch>()> factory;
  {
    std::lock_guard lock(mutex_);
    for (const ControlClass& c : classes_) {
      if (memberNamesEqual(c.class_id, class_id)) {
        // The factory is copied, not referenced, so it stays valid even if the class is
        // unregistered or replaced while it runs.
        factory = c.create;
        break;
      }
    }
  }
  if (!factory) return kRegistryNotRegistered;
  control = factory();
  // A factory that returns null is reported as kRegistryCreateFailed.
  return control ? kRegistryOk : kRegistryCreateFailed;
}

}  // namespace kv4r::platform
