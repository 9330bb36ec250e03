#include "ut_deleteable.h"

#include <cstdlib>

#include "ut_list.h"
#include "varlo.h"

namespace {

struct DeletionEntry {
  float priority;
  DeleteAble* object;
};

using Registry = UTList<DeletionEntry>;

Registry* registry = nullptr;
bool exit_pass_installed = false;

// Inserts after every entry whose priority is not above the new one, so
// that equal priorities keep their registration order.
void insert_in_order(Registry* list, const DeletionEntry& entry) {
  for (auto* node = list->first(); node; node = node->nextNode()) {
    if (node->value.priority > entry.priority) {
      auto* fresh = new Registry::Node();
      fresh->value = entry;
      list->insertNodeBefore(node, fresh);
      return;
    }
  }
  list->append(entry);
}

}  // namespace

DeleteAble::~DeleteAble() = default;

void DeleteAble::registerForDeletion(DeleteAble* object, float priority) {
  if (!exit_pass_installed) {
    exit_pass_installed = true;
    std::atexit(zap_them);
  }
  if (!registry) registry = new Registry();
  insert_in_order(registry, DeletionEntry{priority, object});
}

void zap_them() {
  varlo_log_text("deleteable", "zap_them: called");
  // Detached first: objects registered by a destructor go to a new registry
  // that this pass does not touch.
  Registry* list = registry;
  registry = nullptr;
  if (list) {
    for (auto* node = list->first(); node; node = node->nextNode()) delete node->value.object;
    list->clear();
    delete list;
  }
  varlo_log_text("deleteable", "zap_them: returning");
}
