#include "shell/credentials.h"

#include <libsecret/secret.h>

#include <functional>
#include <string>

namespace qlm::shell {

namespace {

constexpr const char* kAttribute = "application";
// How long a cancelled call may take to come back before it is abandoned.
constexpr guint kCancelGraceMs = 200;
constexpr const char* kNoAnswer = "credential store: no answer in time";

// One Secret Service call in flight. Lives on the heap: when a call neither finishes nor comes
// back from its cancellation, the caller abandons it and the callback (should it ever run)
// frees it.
struct Operation {
  explicit Operation(std::string_view entry_name) : entry(entry_name) {}
  ~Operation() {
    if (schema) secret_schema_unref(schema);
    if (attributes) g_hash_table_unref(attributes);
    if (value) secret_value_unref(value);
    if (error) g_error_free(error);
  }

  std::string entry;
  SecretSchema* schema = nullptr;
  GHashTable* attributes = nullptr;  // borrows `entry`'s text
  std::function<void(GAsyncResult*)> finish;
  bool done = false;
  bool timed_out = false;  // cancelled after the deadline
  bool abandoned = false;
  bool stored = false;
  SecretValue* value = nullptr;  // the lookup's answer, null when there is no entry
  GError* error = nullptr;
};

void on_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* op = static_cast<Operation*>(data);
  if (op->abandoned) {
    delete op;
    return;
  }
  op->finish(result);
  op->done = true;
}

gboolean on_deadline(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Iterates `context` until `op` is done or `ms` have passed.
void wait_for(GMainContext* context, Operation* op, guint ms) {
  bool expired = false;
  GSource* timer = g_timeout_source_new(ms);
  g_source_set_callback(timer, on_deadline, &expired, nullptr);
  g_source_attach(timer, context);
  while (!op->done && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

Operation* make_operation(std::string_view entry) {
  auto* op = new Operation(entry);
  op->schema = secret_schema_new(op->entry.c_str(), SECRET_SCHEMA_NONE, kAttribute,
                                 SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  op->attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(op->attributes, const_cast<char*>(kAttribute), op->entry.data());
  return op;
}

// Starts the call with `start` on a private main context (so that it neither needs nor
// disturbs the caller's loop) and waits for it at most `timeout`. Answers the finished
// operation, which the caller deletes, or an error after which the operation is not touched.
base::Result<Operation*> run_bounded(Operation* op, std::chrono::milliseconds timeout,
                               const std::function<void(GCancellable*, Operation*)>& start) {
  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  g_main_context_push_thread_default(context);
  start(cancellable, op);
  wait_for(context, op, static_cast<guint>(timeout.count()));
  if (!op->done) {
    op->timed_out = true;
    g_cancellable_cancel(cancellable);
    wait_for(context, op, kCancelGraceMs);
  }
  g_main_context_pop_thread_default(context);
  bool done = op->done;
  if (!done) op->abandoned = true;
  g_object_unref(cancellable);
  g_main_context_unref(context);
  if (!done) return base::Error{kNoAnswer};
  return op;
}

std::string describe(const Operation& op) {
  if (op.timed_out) return kNoAnswer;
  return std::string("credential store: ") + (op.error ? op.error->message : "unknown error");
}

}  // namespace

base::Result<std::optional<std::string>> secret_service_lookup(std::string_view entry,
                                                         std::chrono::milliseconds timeout) {
  Operation* op = make_operation(entry);
  op->finish = [op](GAsyncResult* result) {
    op->value = secret_password_lookup_binary_finish(result, &op->error);
  };
  auto ran = run_bounded(op, timeout, [](GCancellable* cancellable, Operation* o) {
    secret_password_lookupv(o->schema, o->attributes, cancellable, on_done, o);
  });
  if (!ran) return ran.error();
  base::Result<std::optional<std::string>> out = std::optional<std::string>();
  if (op->error) {
    out = base::Error{describe(*op)};
  } else if (op->value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(op->value, &length);
    out = std::optional<std::string>(std::string(bytes, length));
  }
  delete op;
  return out;
}

base::Result<void> secret_service_store(std::string_view entry, std::string_view secret,
                                  std::chrono::milliseconds timeout) {
  Operation* op = make_operation(entry);
  op->value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  op->finish = [op](GAsyncResult* result) {
    op->stored = secret_password_store_finish(result, &op->error);
  };
  auto ran = run_bounded(op, timeout, [](GCancellable* cancellable, Operation* o) {
    secret_password_storev_binary(o->schema, o->attributes, SECRET_COLLECTION_DEFAULT,
                                  o->entry.c_str(), o->value, cancellable, on_done, o);
  });
  if (!ran) return ran.error();
  base::Result<void> out;
  if (!op->stored) out = base::Error{describe(*op)};
  delete op;
  return out;
}

}  // namespace qlm::shell
