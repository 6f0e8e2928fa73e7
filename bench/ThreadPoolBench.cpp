// Cost of one run on the worker pool: what a functional pays per evaluation on top of its own work.

#include <system/ThreadPoolGCD.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

void
Empty( void*, const size_t, const size_t, const size_t, const size_t )
{}

void
BM_PoolRun( benchmark::State& state )
{
  plix::ThreadPoolGCD& pool = plix::ThreadPoolGCD::GetGlobalThreadPool();
  const size_t tasks = 4 * pool.GetNumberOfThreads() - 3;
  std::vector<int> parameters( tasks );
  for ( auto _ : state )
    pool.Run( Empty, parameters );
  state.SetItemsProcessed( state.iterations() * tasks );
}
BENCHMARK( BM_PoolRun );

} // namespace
