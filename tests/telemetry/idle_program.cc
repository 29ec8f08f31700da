// Does nothing for a minute: the security scan's tests run it under the names
// of the products they look for, and end it themselves.
#include <chrono>
#include <thread>

int main() {
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
