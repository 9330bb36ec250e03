#pragma once
// The services of the fake shared-object service of the loader tests, and
// the query it exports besides the entry points.
namespace fake_service {

// initializeService answers -1.
constexpr const char* kRefuse = "refuse";
// initializeService answers a connection but hands out none of its buffer
// fields.
constexpr const char* kNoBuffers = "no_buffers";
// negotiate answers true, but what the module then writes for the host is
// no packet: a header that announces a length of 8.
constexpr const char* kBrokenAnnouncement = "broken_announcement";
// Any other service: negotiate answers true and the module writes nothing,
// so its announcement never comes.

// The export "fake_service_calls": the module's calls as text, one line
// each: "initialize <service> <file name>" and "shutdown <number>".
using CallsFn = const char* (*)();

}  // namespace fake_service
