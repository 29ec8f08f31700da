#pragma once

#include <string>

// The distribution channel carried by a program file name: the text between
// the first and the second '_' of the name without its last extension, cut to
// 99 characters. Empty when the name has fewer than two '_'.
std::string ChannelFromPath(const std::string& path);

// ChannelFromPath for the running program; writes "Channel: %s\n" first.
std::string ChannelFromFileName();
