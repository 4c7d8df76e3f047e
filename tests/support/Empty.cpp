// Keeps the test support library non-empty while it has no other sources.
namespace HalyxMpEncoder::test_support {
int kSupportLibraryAnchor = 0;
}
