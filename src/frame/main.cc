// eventsync: keeps the nodes of a PCBoard installation in step around a
// scheduled event. "/DOWN:2" asks node 2 to hold and waits for its answer,
// "/UP:2" releases it, "/NODE:2" is node 2's side.
#include <string>
#include <vector>

#include "frame/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  eventsync::RunProgram(arguments);
}
