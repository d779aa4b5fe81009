#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/json/json.hpp"
#include "model/records/player.hpp"

namespace orvalin {
namespace {

TEST(CallMessage, ReadsTheNameAndTheArgumentsAsGiven) {
  struct Case {
    const char* text;
    const char* name;
    const char* payload;  // compact JSON
  };
  const Case cases[] = {
      {R"({"cmd":"player_seek","args":{"positionSecs":1.5}})", "player_seek", R"({"positionSecs":1.5})"},
      {R"({"cmd":"player_play"})", "player_play", "{}"},
      {R"({"args":[1,2],"cmd":"x"})", "x", "[1,2]"},
      {R"({"cmd":"x","args":null})", "x", "null"},
      {R"({"cmd":"GET_APP_INFO ","args":{}})", "GET_APP_INFO ", "{}"},
      {R"({"cmd":"","args":{}})", "", "{}"},
      {" {\"cmd\":\"caf\\u00e9\"} \n", "caf\xc3\xa9", "{}"},
  };
  for (const auto& c : cases) {
    auto call = parse_call_message(c.text);
    ASSERT_TRUE(call) << c.text << ": " << call.error();
    EXPECT_EQ(call->name, c.name) << c.text;
    EXPECT_EQ(json::write_compact(call->payload), c.payload) << c.text;
  }
}

TEST(CallMessage, RefusesWhatTheShimNeverSends) {
  for (const char* text : {"", "nope", "[\"cmd\"]", "\"cmd\"", "{}", R"({"cmd":7})", R"({"cmd":null})",
                           R"({"cmd":"x"} trailing)", R"({"cmd":"x")"}) {
    auto call = parse_call_message(text);
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error().rfind("shell error: invalid bridge message", 0), 0u) << call.error();
  }
}

TEST(Envelope, WrapsResultsAndErrorsSoTheShimCanTellThemApart) {
  EXPECT_EQ(ok_envelope("null"), R"({"ok":null})");
  EXPECT_EQ(ok_envelope(""), R"({"ok":null})");
  EXPECT_EQ(ok_envelope(R"({"name":"Orvalin"})"), R"({"ok":{"name":"Orvalin"}})");
  EXPECT_EQ(ok_envelope(R"("err")"), R"({"ok":"err"})");

  // Whatever the error text holds comes back out of the envelope unchanged.
  const std::string texts[] = {
      "Command x not found",
      "quote \" backslash \\ slash / </script>",
      "line\nbreak\ttab\x01",
      "sep \xe2\x80\xa8 \xe2\x80\xa9 end",
      "",
  };
  for (const auto& text : texts) {
    const std::string envelope = err_envelope(text);
    auto parsed = json::parse_text(envelope);
    ASSERT_TRUE(parsed) << envelope;
    ASSERT_TRUE(parsed->is_object());
    EXPECT_EQ(parsed->as_object().size(), 1u);
    const json::Value* err = parsed->find("err");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->as_string(), text);
  }
}

// The elements of the parts, read back and laid end to end.
std::string joined(const std::vector<std::string>& parts) {
  json::Value::Array all;
  for (const auto& part : parts) {
    auto v = json::parse_text(part);
    if (!v || !v->is_array()) return "<not an array: " + part + ">";
    for (const auto& item : v->as_array()) all.push_back(item);
  }
  return json::write_compact(json::Value(std::move(all)));
}

TEST(AnswerParts, CutsLongArraysBetweenTheirElementsOnly) {
  // Element texts that hold what would end an element outside a string.
  const std::string tricky = R"({"t":"a, ] } \" \\","n":[1,[2,{"x":"]"}]]})";
  std::string many = "[";
  for (int i = 0; i < 400; ++i) many += (i ? "," : "") + (i % 3 ? std::to_string(i) : tricky);
  many += "]";
  const struct {
    std::string text;
    std::size_t part_bytes;
    std::size_t parts;  // 0: sent whole
  } cases[] = {
      {many, many.size(), 0},
      {many, many.size() / 2, 2},
      {"[" + std::string(3000, '1') + "]", 100, 0},  // one element larger than a part
      {R"(["x","y","z"])", 1, 3},
      {R"([[1,2],[3]])", 1, 2},
      {R"({"a":[1,2,3,4]})", 1, 0},
      {R"("[1,2,3]")", 1, 0},
      {R"([1,2]])", 1, 0},
      {R"([1,"open])", 1, 0},
      {"[]", 0, 0},
  };
  for (const auto& c : cases) {
    auto parts = array_parts(c.text, c.part_bytes);
    if (c.parts == 0) {
      EXPECT_FALSE(parts) << c.text.substr(0, 60);
      continue;
    }
    ASSERT_TRUE(parts) << c.text.substr(0, 60);
    EXPECT_EQ(parts->size(), c.parts) << c.text.substr(0, 60);
    EXPECT_EQ(joined(*parts), c.text);
  }
  auto parts = array_parts(many, 1000);
  ASSERT_TRUE(parts);
  EXPECT_GT(parts->size(), 5u);
  EXPECT_EQ(joined(*parts), many);
  for (const auto& part : *parts) EXPECT_LT(part.size(), 1000u + tricky.size() + 2);
}

TEST(AnswerParts, HandsOutEachRestInOrderOnceAndOnlyByItsTicket) {
  AnswerParts held;
  EXPECT_EQ(held.first({"[1]"}), R"({"ok":[1]})");
  EXPECT_EQ(held.held(), 0u);
  EXPECT_EQ(held.first({"[1]", "[2]", "[3]"}), R"({"more":1,"ok":[1]})");
  EXPECT_EQ(held.first({"[4]", "[5]"}), R"({"more":2,"ok":[4]})");
  EXPECT_EQ(held.next(1), std::optional<std::string>(R"({"more":1,"ok":[2]})"));
  EXPECT_EQ(held.next(2), std::optional<std::string>(R"({"ok":[5]})"));
  EXPECT_EQ(held.next(1), std::optional<std::string>(R"({"ok":[3]})"));
  EXPECT_EQ(held.next(1), std::nullopt);
  EXPECT_EQ(held.next(9), std::nullopt);
  EXPECT_EQ(held.held(), 0u);

  // Rests never asked for are dropped, oldest first; a new document drops them all.
  for (std::size_t i = 0; i < AnswerParts::kept_answers + 3; ++i) held.first({"[0]", "[1]"});
  EXPECT_EQ(held.held(), AnswerParts::kept_answers);
  EXPECT_EQ(held.next(3), std::nullopt);
  EXPECT_EQ(held.next(3 + 3 + AnswerParts::kept_answers - 1), std::optional<std::string>(R"({"ok":[1]})"));
  held.forget();
  EXPECT_EQ(held.held(), 0u);

  const struct {
    std::string text;
    std::optional<std::uint64_t> ticket;
  } requests[] = {
      {R"({"part":12})", 12},       {R"({"part":0})", 0},          {R"({"part":})", std::nullopt},
      {R"({"part":"12"})", std::nullopt}, {R"({"part":1,"x":2})", std::nullopt}, {R"({"cmd":"part"})", std::nullopt},
      {R"({"part":99999999999999999999})", std::nullopt},
  };
  for (const auto& r : requests) EXPECT_EQ(parse_part_request(r.text), r.ticket) << r.text;
}

// A track change repeats the whole queue; the page is handed only the items it does not hold at
// the front and the back, and the shim takes the rest from its last delivery of the event.
TEST(EventDelivery, LeavesOutTheQueueItemsThePageAlreadyHolds) {
  // Texts that look like the payload's own structure.
  const QueueItem a{"a", R"(x,"currentIndex":7})", R"("manual":true},{)", "/m/a.mp3", std::nullopt, 245.3, false, false};
  const QueueItem b{"b", "ends in \\", "y", "/m/b.mp3", std::string("/c/b.jpg"), 12.0, true, false};
  const QueueItem c{"c", "C", "z", "/m/c.mp3", std::nullopt, 1.0, false, false};
  const auto queue_changed = [](std::vector<QueueItem> q, std::optional<std::size_t> i) {
    return json::write_compact(QueueChangedPayload{std::move(q), i});
  };
  const std::string queue = "player://queue-changed";
  struct Step {
    bool new_page;
    std::string event, payload;
    std::string sent;  // empty: the payload as it is
    std::string kept;
  };
  const Step steps[] = {
      {false, queue, queue_changed({a, b, c}, 0), "", ""},
      // The same queue, another current item.
      {false, queue, queue_changed({a, b, c}, 1), R"({"queue":[],"currentIndex":1})", R"(["queue",3,3])"},
      {false, "player://state-changed", R"({"status":"playing"})", "", ""},
      // Next: the first item goes to the history.
      {false, queue, queue_changed({b, c}, 0), R"({"queue":[],"currentIndex":0})", R"(["queue",0,1])"},
      // Appended, inserted after the current one, put back in front.
      {false, queue, queue_changed({b, c, a}, 0), R"({"queue":[)" + json::write_compact(a) + R"(],"currentIndex":0})",
       R"(["queue",2,2])"},
      {false, queue, queue_changed({b, a, c, a}, 0), R"({"queue":[)" + json::write_compact(a) + R"(],"currentIndex":0})",
       R"(["queue",1,1])"},
      {false, queue, queue_changed({c, b, a, c, a}, std::nullopt),
       R"({"queue":[)" + json::write_compact(c) + R"(],"currentIndex":null})", R"(["queue",0,0])"},
      // Nothing in common.
      {false, queue, queue_changed({b}, 0), "", ""},
      {false, queue, queue_changed({}, std::nullopt), "", ""},
      {false, queue, queue_changed({c}, 0), "", ""},
      // A new document holds nothing.
      {true, queue, queue_changed({c}, 0), "", ""},
      {false, queue, queue_changed({c}, std::nullopt), R"({"queue":[],"currentIndex":null})", R"(["queue",1,1])"},
      // A payload of another shape passes whole, and the next one too: the page's last is no queue.
      {false, queue, R"({"currentIndex":0,"queue":[]})", "", ""},
      {false, queue, queue_changed({c}, 0), "", ""},
      {false, queue, queue_changed({c}, 0), R"({"queue":[],"currentIndex":0})", R"(["queue",1,1])"},
  };
  RepeatedQueue page;
  int n = 0;
  for (const Step& s : steps) {
    ++n;
    if (s.new_page) page.forget();
    const EventDelivery d = page.delivery(s.event, s.payload);
    EXPECT_EQ(d.payload, s.sent.empty() ? s.payload : s.sent) << "step " << n;
    EXPECT_EQ(d.kept, s.kept) << "step " << n;
    // For a page that lost it, the shortened payload can be made whole again.
    if (!d.kept.empty()) {
      EXPECT_EQ(page.whole(d.payload), s.payload) << "step " << n;
    }
  }
}

// A long run of changed items goes in parts ahead of the payload, each about the part size; the
// payload keeps the rest and counts the items that went ahead.
TEST(EventDelivery, SendsALongRunOfItemsInPartsAhead) {
  std::vector<QueueItem> items;
  for (int i = 0; i < 10; ++i) items.push_back({"t" + std::to_string(i), "T", "A", "/m.mp3", std::nullopt, 1.0, false, false});
  const std::string one = json::write_compact(items[0]);
  RepeatedQueue page;
  (void)page.delivery(queue_changed_event, json::write_compact(QueueChangedPayload{items, 0}));
  // The first stays; nine the page does not hold take the others' places.
  std::vector<QueueItem> turned{items[0]};
  for (int i = 9; i >= 1; --i) turned.push_back({"u" + std::to_string(i), "T", "A", "/m.mp3", std::nullopt, 1.0, false, false});
  const std::string payload = json::write_compact(QueueChangedPayload{turned, 0});
  const EventDelivery d = page.delivery(queue_changed_event, payload, 3 * (one.size() + 1));
  ASSERT_EQ(d.parts.size(), 2u);
  const auto array = [&](int from, int to) {
    std::string a = "[";
    for (int i = from; i >= to; --i) a += (i == from ? "" : ",") + json::write_compact(turned[10 - i]);
    return a + "]";
  };
  EXPECT_EQ(d.parts[0], array(9, 7));
  EXPECT_EQ(d.parts[1], array(6, 4));
  EXPECT_EQ(d.payload, R"({"queue":)" + array(3, 1) + R"(,"currentIndex":0})");
  EXPECT_EQ(d.kept, R"(["queue",1,10,6])");
  EXPECT_EQ(page.whole(d.payload), payload);
}

// A shuffle moves every item and changes none: in a run longer than a part, those the page holds
// between the kept ends go as their index in its last queue, each held item once, so the page
// reads numbers, not megabytes.
TEST(EventDelivery, SendsTheItemsThePageHoldsElsewhereAsTheirIndex) {
  const auto item = [](const char* id) { return QueueItem{id, "T", "A", "/m.mp3", std::nullopt, 1.0, false, false}; };
  const QueueItem a = item("a"), b = item("b"), c = item("c"), d = item("d"), x = item("x");
  const auto queue_changed = [](std::vector<QueueItem> q) { return json::write_compact(QueueChangedPayload{std::move(q), 0}); };
  struct Step {
    std::vector<QueueItem> queue;
    std::string sent;  // empty: the payload as it is
    std::string kept;
  };
  const std::string tx = json::write_compact(x), ta = json::write_compact(a), td = json::write_compact(d);
  const Step steps[] = {
      {{a, b, c, d}, "", ""},
      {{a, d, b, c}, R"({"queue":[3,1,2],"currentIndex":0})", R"(["queue",1,4])"},
      // Nothing kept at either end; a new item among held ones.
      {{c, x, a, b}, R"({"queue":[3,)" + tx + R"(,0,2],"currentIndex":0})", R"(["queue",0,4])"},
      // The held a twice: it is taken once, the second goes as text.
      {{c, a, a, x, d}, R"({"queue":[2,)" + ta + "," + R"(1,)" + td + R"(],"currentIndex":0})", R"(["queue",1,4])"},
      // A run as short as a part goes as text.
      {{c, x, a, d}, R"({"queue":[)" + tx + "," + ta + R"(],"currentIndex":0})", R"(["queue",1,4])"},
      // None held: the whole payload.
      {{b}, "", ""},
  };
  // Runs of three items or more are longer than a part; the indexes and two items fit in one.
  const std::size_t part = 5 * json::write_compact(a).size() / 2;
  RepeatedQueue page;
  int n = 0;
  for (const Step& s : steps) {
    ++n;
    const std::string payload = queue_changed(s.queue);
    const EventDelivery delivery = page.delivery(queue_changed_event, payload, part);
    EXPECT_EQ(delivery.payload, s.sent.empty() ? payload : s.sent) << "step " << n;
    EXPECT_EQ(delivery.kept, s.kept) << "step " << n;
    if (!delivery.kept.empty()) {
      EXPECT_EQ(page.whole(delivery.payload), payload) << "step " << n;
    }
  }
}

// A page busy with one queue delivery gets only the newest of the queues emitted meanwhile.
TEST(LatestPayload, KeepsOnlyTheNewestAndOneDeliveryAtATime) {
  LatestPayload latest;
  EXPECT_TRUE(latest.put("q1"));  // nothing under way: post a delivery
  EXPECT_FALSE(latest.put("q2"));
  EXPECT_EQ(latest.take(), "q2");
  EXPECT_FALSE(latest.put("q3"));
  EXPECT_FALSE(latest.put("q4"));
  EXPECT_TRUE(latest.finished());
  EXPECT_EQ(latest.take(), "q4");
  EXPECT_FALSE(latest.finished());
  EXPECT_EQ(latest.take(), std::nullopt);

  // Sent ahead of a later event, the waiting queue leaves the delivery under way to end it.
  EXPECT_TRUE(latest.put("q5"));
  EXPECT_EQ(latest.take(), "q5");
  EXPECT_FALSE(latest.put("q6"));
  EXPECT_EQ(latest.take_ahead(), "q6");
  EXPECT_EQ(latest.take_ahead(), std::nullopt);
  EXPECT_FALSE(latest.put("q7"));
  EXPECT_TRUE(latest.finished());
  EXPECT_EQ(latest.take(), "q7");
  EXPECT_FALSE(latest.finished());

  // A posted delivery whose queue went ahead finds nothing, and the next put posts again.
  EXPECT_TRUE(latest.put("q8"));
  EXPECT_EQ(latest.take_ahead(), "q8");
  EXPECT_EQ(latest.take(), std::nullopt);
  EXPECT_TRUE(latest.put("q9"));
  latest.drop();
  EXPECT_TRUE(latest.put("q10"));
}

TEST(PageOrigin, IsTheFixedOriginWithAnyPath) {
  const std::pair<const char*, bool> cases[] = {
      {"orvalin://localhost/", true},
      {"orvalin://localhost", true},
      {"orvalin://localhost/index.html?x=1#y", true},
      {"orvalin://localhost?x", true},
      {"orvalin://localhost.evil/", false},
      {"orvalin://localhost:8080/", false},
      {"orvalin://localhostx/", false},
      {"orvalin://cover/tmp/a.jpg", false},
      {"http://localhost/", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_page_origin(uri), expected) << uri;
}

}  // namespace
}  // namespace orvalin
