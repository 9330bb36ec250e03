// svc_router: the service router program. See svc_router_run.h.
#include <string>
#include <vector>

#include "indgeninit.h"
#include "svc_router_run.h"

int main(int argc, char** argv) {
  gen_init(&argc, &argv, 0, 0);
  return svc_router::run(std::vector<std::string>(argv + 1, argv + argc));
}
