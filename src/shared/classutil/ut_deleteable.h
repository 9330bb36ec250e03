#pragma once
// Base of objects that may be handed to the at-exit registry, which deletes
// them in ascending priority (equal priorities in registration order) when
// the process exits.

class DeleteAble {
 public:
  DeleteAble() = default;
  DeleteAble(const DeleteAble&) = delete;
  DeleteAble& operator=(const DeleteAble&) = delete;
  virtual ~DeleteAble();

  // Adds the object to the registry; the first call in the process installs
  // the exit pass. An object must be registered at most once.
  static void registerForDeletion(DeleteAble* object, float priority);
};

// The exit pass: deletes every registered object, then frees the registry.
void zap_them();
