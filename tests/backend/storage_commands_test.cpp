/*
 * Calls the storage functions directly, without the dispatcher, and checks both their results and
 * the requests the backend received. Each run() blocks until its command has finished, so what a
 * test looks at next is settled. The fixture's AgentState stands for the copies kept on this
 * machine, which delete_conversation has to keep in step with the backend. Apart from the first,
 * the tests sign in before calling anything, since signed out no command gets as far as a request.
 * Injected faults replace one reply to show how a body that doesn't fit is reported.
 */
#include <string>

#include <gtest/gtest.h>

#include "app/storage_commands.h"
#include "support/async.h"
#include "support/backend_rig.h"

namespace kivo {
namespace {

using testing::BackendRig;
using testing::Fault;
using testing::run_task;

template <typename T>
std::string failure(const Result<T>& result) {
  // Success gives a text that no expected error equals, so a command that wrongly succeeds fails
  // the comparison with a readable value.
  return result ? "<ok>" : result.error().message();
}

class StorageCommands : public ::testing::Test {
 protected:
  template <typename T>
  T run(Task<T> task) {
    // Moved because run_task takes the task over; it can be run once.
    return run_task(rig.runtime, std::move(task));
  }
  // A conversation as the agent stores it, with a transcript that holds nested values and nulls.
  void store(const std::string& id, const std::string& title) {
    rig.backend.put_conversation(
        id, OrderedJson{
                {"title", title},
                {"status", "done"},
                {"llm_messages", OrderedJson::array({{{"role", "user"}, {"content", "hi"}}})},
                {"transcript", OrderedJson::array({OrderedJson{{"kind", "step"}, {"data", {{"x", nullptr}}}},
                                                   OrderedJson(nullptr), 3})}});
  }
  // Local copies of a run, as the agent state keeps them for resuming.
  void keep_locally(const std::string& id) {
    // The two maps are locked separately, so they are filled one after the other and not in a
    // single step.
    agent.conversations.lock()->emplace(id, SavedConversation{"t", {}});
    agent.transcripts.lock()->emplace(id, std::vector<Json>{Json{{"kind", "x"}}});
  }
  bool kept_locally(const std::string& id) {
    // True while either copy is left, so expecting false demands that both are gone.
    return agent.conversations.lock()->contains(id) || agent.transcripts.lock()->contains(id);
  }

  BackendRig rig;
  AgentState agent;
};

TEST_F(StorageCommands, SignedOutEveryCommandFailsAndSendsNothing) {
  const std::string expected = "Not signed in — sign in from Settings.";
  EXPECT_EQ(failure(run(list_conversations(rig.app))), expected);
  EXPECT_EQ(failure(run(load_conversation(rig.app, "a"))), expected);
  EXPECT_EQ(failure(run(delete_conversation(rig.app, agent, "a"))), expected);
  EXPECT_EQ(failure(run(memory_list(rig.app))), expected);
  EXPECT_EQ(failure(run(memory_delete(rig.app, "a"))), expected);
  // The missing sign-in is noticed before anything is sent; a refusal by the backend would have
  // left requests here.
  EXPECT_TRUE(rig.backend.requests().empty());
}

TEST_F(StorageCommands, ConversationsAreListedInTheBackendsOrderAndReadStrictly) {
  rig.sign_in();
  auto list = run(list_conversations(rig.app));
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // An empty list is written as "[]" and not as null.
  EXPECT_EQ(OrderedJson(*list).dump(), "[]");

  store("run-1", "First");
  store("run-2", "Second");
  list = run(list_conversations(rig.app));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "run-2");  // the fake backend lists the latest first
  EXPECT_EQ((*list)[1].title, "First");
  // The update time is set by the backend, so it is taken from the answer itself. This checks the
  // layout and the other values, not the time.
  EXPECT_EQ(
      OrderedJson((*list)[1]).dump(),
      R"({"id":"run-1","title":"First","status":"done","updated_at":")" + (*list)[1].updated_at + R"("})");

  // The second entry lacks "updated_at", which fails the whole list.
  rig.backend.inject(Fault::reply(
      200,
      R"([{"id":"a","title":"t","status":"done","updated_at":"u"},{"id":"b","title":"t","status":"done"}])",
      "/conversations"));
  EXPECT_EQ(failure(run(list_conversations(rig.app))), "error decoding response body");
}

TEST_F(StorageCommands, ALoadedConversationHasItsTranscriptButNoChatMessages) {
  rig.sign_in();
  store("run-1", "First");
  const auto loaded = run(load_conversation(rig.app, "run-1"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The step was stored with "kind" before "data" but comes out with "data" first, since keys
  // inside the transcript are sorted. The null entry keeps its place in the list.
  EXPECT_EQ(
      OrderedJson(*loaded).dump(),
      R"({"id":"run-1","title":"First","status":"done","transcript":[{"data":{"x":null},"kind":"step"},null,3]})");

  EXPECT_EQ(failure(run(load_conversation(rig.app, "missing"))), "conversation not found");
  // A null transcript is refused and not read as an empty one.
  rig.backend.inject(
      Fault::reply(200, R"({"id":"a","title":"t","status":"done","llm_messages":[],"transcript":null})"));
  EXPECT_EQ(failure(run(load_conversation(rig.app, "a"))), "error decoding response body");
}

TEST_F(StorageCommands, DeletingAConversationDropsTheLocalCopiesOnlyOnceTheBackendAccepted) {
  rig.sign_in();
  keep_locally("run-1");
  // The backend doesn't have this conversation, so it refuses. The local copies must survive that,
  // or the run could no longer be resumed although the deletion failed.
  EXPECT_EQ(failure(run(delete_conversation(rig.app, agent, "run-1"))), "conversation not found");
  EXPECT_TRUE(agent.conversations.lock()->contains("run-1"));
  EXPECT_TRUE(agent.transcripts.lock()->contains("run-1"));

  store("run-1", "First");
  store("run-2", "Second");
  // The backend is asked first and the local copies go after it has agreed. The other order would
  // lose them on any refused request.
  ASSERT_TRUE(run(delete_conversation(rig.app, agent, "run-1")));
  EXPECT_FALSE(kept_locally("run-1"));
  EXPECT_FALSE(rig.backend.conversation("run-1"));
  // An id without local copies is no error.
  ASSERT_TRUE(run(delete_conversation(rig.app, agent, "run-2")));
}

TEST_F(StorageCommands, MemoriesAreListedAndDeleted) {
  rig.sign_in();
  const std::string first = rig.backend.add_memory("likes tea");
  rig.backend.add_memory("works in Lyon");
  auto memories = run(memory_list(rig.app));
  ASSERT_TRUE(memories);
  ASSERT_EQ(memories->size(), 2u);
  // Memories come in the order they were added, unlike the conversations above.
  EXPECT_EQ((*memories)[0].content, "likes tea");

  ASSERT_TRUE(run(memory_delete(rig.app, first)));
  EXPECT_EQ(rig.backend.memories().size(), 1u);
  EXPECT_EQ(failure(run(memory_delete(rig.app, first))), "memory not found");

  // A successful delete's body is never read.
  rig.backend.inject(Fault::reply(200, "<html>gone</html>", "", "text/html"));
  // This id was never stored and the body is not JSON, so the call can succeed on the reply's
  // status alone.
  EXPECT_TRUE(run(memory_delete(rig.app, "whatever")));
  // The entry has no "created_at", and for the list, unlike the deletion, the body matters.
  rig.backend.inject(Fault::reply(200, R"([{"id":"a","content":"c"}])", "/memory"));
  EXPECT_EQ(failure(run(memory_list(rig.app))), "error decoding response body");
}

TEST_F(StorageCommands, IdsGoIntoThePathAsOneEncodedSegment) {
  rig.sign_in();
  // Holds the characters that would change the meaning of a path: "/" becomes %2F, "?" %3F, "#"
  // %23, "%" %25 and the space %20. Left as it is, the "?" would start a query and the "#" a
  // fragment, so the request would name another conversation.
  const std::string id = "a/b?c#d%e f";
  const std::string encoded = "a%2Fb%3Fc%23d%25e%20f";
  EXPECT_EQ(conversation_path(id), "/conversations/" + encoded);
  // Letters, digits, "-", "_", "." and "~" need no escape and stay readable.
  EXPECT_EQ(memory_path("3f2c-9A_b.~"), "/memory/3f2c-9A_b.~");

  (void)run(load_conversation(rig.app, id));
  (void)run(delete_conversation(rig.app, agent, id));
  (void)run(memory_delete(rig.app, id));
  const auto requests = rig.backend.requests();
  // Nothing is stored under this id, so the results are dropped and just the requests are
  // compared. Each call must send exactly one.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/conversations/" + encoded);
  EXPECT_EQ(requests[1].target, "/conversations/" + encoded);
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[2].target, "/memory/" + encoded);
  // The backend sees the whole id as one segment.
  EXPECT_EQ(requests[2].path, "/memory/" + id);
}

// A dot inside a longer id stays plain, but an id made of dots alone has a meaning in paths:
// "/memory/.." can be resolved to "/" before it is sent, and the deletion would go to another
// route. Both dots are therefore escaped.
TEST_F(StorageCommands, DotIdsStayOneSegmentOfTheirOwnRoute) {
  rig.sign_in();
  struct Case {
    std::string id;
    std::string encoded;
  };
  for (const Case& c : {Case{".", "%2E"}, Case{"..", "%2E%2E"}}) {
    // Without this the second pass would find the first one's two requests in front of its own.
    rig.backend.clear_requests();
    // The message is that of the memory route, so the request arrived there and the id was looked
    // up.
    EXPECT_EQ(failure(run(memory_delete(rig.app, c.id))), "memory not found") << c.id;
    (void)run(delete_conversation(rig.app, agent, c.id));
    const auto requests = rig.backend.requests();
    ASSERT_EQ(requests.size(), 2u) << c.id;
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].target, "/memory/" + c.encoded);
    EXPECT_EQ(requests[0].path, "/memory/" + c.id);
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].target, "/conversations/" + c.encoded);
  }
}

}  // namespace
}  // namespace kivo
