// The factory base and the process-wide list. Registration lasts for the
// life of the process, so every case that registers runs in a child.
#include "service_factory.h"

#include <gtest/gtest.h>

#include <vector>

#include "bare_endpoint.h"
#include "child_check.h"

namespace {

// Creates a bare endpoint, or nothing when told to fail; counts the calls.
// The endpoints made are released with the factory.
class CountingFactory : public ServiceFactory {
 public:
  // The base receives registerFactory and joins the process-wide list only when it is true; fail
  // makes create() answer null.
  CountingFactory(const char* name, int32_t max, bool registerFactory, bool fail = false)
      : ServiceFactory(name, max, registerFactory), m_fail(fail) {}
  // The factory keeps the endpoints it made, so the cases below only compare the returned pointers
  // with null and must not release them themselves.
  ~CountingFactory() override {
    for (STPSpecClass* endpoint : m_made) endpoint->release();
  }
  STPSpecClass* create(STPTransport*, int32_t, int32_t) override {
    // Counted before the failure check, so a failed attempt counts too, while a call the base
    // refuses leaves the number unchanged.
    ++creates;
    if (m_fail) return nullptr;
    m_made.push_back(new BareEndpoint);
    return m_made.back();
  }
  int creates = 0;

 private:
  bool m_fail;
  std::vector<STPSpecClass*> m_made;
};

TEST(ServiceFactoryList, TheFirstRegisteredFactoryMakesTheListAndJoinsIt) {
  // The first check expects the global list to be null, which holds only in a process where
  // nothing has registered yet. The unlisted factory shows that construction alone does not make
  // the list; it is also missing from the count of 2.
  RUN_IN_FRESH_CHILD({
    CHILD_CHECK(globalServiceFactoryList == nullptr);
    CountingFactory unlisted("unlisted", -1, false);
    CHILD_CHECK(globalServiceFactoryList == nullptr);
    CountingFactory first("first", -1, true);
    CHILD_CHECK(globalServiceFactoryList != nullptr);
    CountingFactory second("second", -1, true);
    CHILD_CHECK(globalServiceFactoryList->count() == 2);
    CHILD_CHECK(globalServiceFactoryList->getList().first()->value == &first);
    CHILD_CHECK(globalServiceFactoryList->getList().last()->value == &second);
  });
}

TEST(ServiceFactoryList, FindsTheFirstOfAnExactName) {
  // Two factories share a name on purpose: the lookup must answer the one registered earlier.
  RUN_IN_FRESH_CHILD({
    CountingFactory flash("mpc560xsspiFlash_so", -1, true);
    CountingFactory again("mpc560xsspiFlash_so", -1, true);
    CountingFactory other("other", -1, true);
    const ServiceFactoryList& list = *globalServiceFactoryList;
    CHILD_CHECK(list.findByName("mpc560xsspiFlash_so") == &flash);
    CHILD_CHECK(list.findByName("other") == &other);
    for (const char* name : {"MPC560XSSPIFLASH_SO", "mpc560xsspiflash_so", "mpc560xsspiFlash", "mpc560xsspiFlash_so ",
                             "", static_cast<const char*>(nullptr)}) {
      // Names that differ in case, lack the suffix or carry a trailing space must miss, and so
      // must the empty and the null name. The match is therefore on the whole text.
      CHILD_CHECK(list.findByName(name) == nullptr);
    }
  });
}

TEST(ServiceFactory, OnlyAMaximumOfZeroRefuses) {
  struct Row {
    int32_t max;
    bool creates;
  };
  // -1 and the positive limits behave alike here; 0 is the one value that refuses.
  for (const Row row : {Row{-1, true}, Row{0, false}, Row{1, true}, Row{2, true}}) {
    SCOPED_TRACE(row.max);
    // This factory is not registered, so the case leaves the list alone and can run in the test
    // process itself.
    CountingFactory factory("limited", row.max, false);
    EXPECT_EQ(factory.canCreateInstance(nullptr, 2, 1), row.creates);
    // The instance count is never raised, so a limit above 0 never bites.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(factory.createInstance(nullptr, 2, 1) != nullptr, row.creates);
    // Three calls were made, so even a limit of 1 lets three creations through, while a limit of 0
    // never reaches create().
    EXPECT_EQ(factory.creates, row.creates ? 3 : 0);
    EXPECT_EQ(factory.getInstanceCount(), 0);
    EXPECT_STREQ(factory.getName(), "limited");
  }
}

TEST(ServiceFactory, ACreationSetsTheCreatedFlagsAndNotTheCount) {
  // Nothing registers here, but the flag behind anyInstanceCreated() belongs to the whole process
  // and the case above creates instances. Only a fresh child can see it still false after the
  // failed creation.
  RUN_IN_FRESH_CHILD({
    CountingFactory failing("failing", -1, false, true);
    CHILD_CHECK(failing.createInstance(nullptr, 2, 1) == nullptr);
    CHILD_CHECK(failing.creates == 1);
    CHILD_CHECK(!failing.hasCreatedInstance());
    CHILD_CHECK(!ServiceFactory::anyInstanceCreated());

    CountingFactory working("working", -1, false);
    CHILD_CHECK(working.createInstance(nullptr, 2, 1) != nullptr);
    CHILD_CHECK(working.hasCreatedInstance());
    CHILD_CHECK(ServiceFactory::anyInstanceCreated() && anyServiceCreated);
    CHILD_CHECK(working.getInstanceCount() == 0);
    CHILD_CHECK(!failing.hasCreatedInstance());
  });
}

}  // namespace
