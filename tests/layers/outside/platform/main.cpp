// Only the executable's own folder may define main after its namespace.
namespace quen::platform {}  // namespace quen::platform

int main() { return 0; }
