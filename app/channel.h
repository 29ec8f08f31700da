#pragma once

#include <string>

// The distribution channel carried by a program file name: the text between
// the first and the second '_' of the name without its last extension, cut to
// 99 characters. Empty when the name has fewer than two '_'.
std::string ChannelFromPath(const std::string& path);

// The channel of the running program's own file name (as ChannelFromPath);
// writes "Channel: %s\n" with it before it returns.
std::string ChannelFromFileName();
