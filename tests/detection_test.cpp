#include "detection.h"
#include "ricomm.h"
#include "sim_fixture.h"

namespace {

// A device that goes away during the detection ends it at once: no more queries are written to
// the dead line, and the link says why nothing was found.
TEST(Detection, StopsWhenTheDeviceGoesAway) {
  TSimPort ups({.Dialect = upPar, .Fault = TSimFault::HangUp});
  TRIComm link;
  ASSERT_TRUE(link.OpenPort(ups.Port(), UpsBaud));
  int queries = 0;
  std::optional<TQueryResult> reply;
  const long long ms = ElapsedMs([&] { reply = DetectUps(link, [&](int, int) { ++queries; }); });
  EXPECT_FALSE(reply.has_value());
  EXPECT_TRUE(link.HungUp());
  EXPECT_EQ(queries, 1) << "queries went on after the hang-up";
  EXPECT_EQ(SentFrames(ups.Sim()),
            std::vector<std::string>{HexBytes(FrameBytes(QueryFrame(upSov)))});
  // The SOV query's flush and the 100 ms before the simulator hangs up, not six queries' waits.
  EXPECT_LT(ms, 700);
  link.ClosePort();
  EXPECT_TRUE(link.HungUp()) << "the close forgot why the detection ended";
}

} // namespace
