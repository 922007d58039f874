// A module with a function after the end of its namespace.
namespace quen::platform {

int Inside() { return 1; }

}  // namespace quen::platform

int Outside() { return 2; }
