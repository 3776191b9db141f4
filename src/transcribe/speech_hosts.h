// The speech service hosts the program dials unless told otherwise. They live in a
// translation unit of their own, speech_hosts.cpp, built with the hosts as compile
// definitions: a program that dials other hosts (the end-to-end tests' loopback one) links
// the same objects as the program with only that unit compiled again.
#pragma once

namespace quorvel {

// host or host:port
const char* default_speech_host();
const char* global_speech_host();

} // namespace quorvel
