#include "service/rules/sheet.h"

#include <algorithm>
#include <map>

static const int64_t day_ms = 24LL * 3600 * 1000;

static StoreResult journal(StoreTx* tx, const SheetEvent& event, int kind, const std::string& task,
                           int64_t seconds, int64_t previous_seconds = 0, int64_t run_started_ms = 0)
{
    StoreJournalEntry entry;
    entry.user_id = event.user->id;
    entry.kind = kind;
    entry.task = task;
    entry.seconds = seconds;
    entry.previous_seconds = previous_seconds;
    entry.run_started_ms = run_started_ms;
    entry.date_stamp = event.date_stamp;
    entry.utc_ms = event.now_ms;
    entry.utc_offset_minutes = event.utc_offset_minutes;
    return store_journal_add(tx, entry);
}

// Sets task->seconds, journalling a decrease: a lower count from the
// desktop is taken (it is the user's own ledger) but never silently.
static StoreResult set_seconds(StoreTx* tx, const SheetEvent& event, StoreTask* task,
                               int64_t seconds)
{
    if (seconds < task->seconds) {
        StoreResult result = journal(tx, event, JOURNAL_LOWERED, task->name, seconds, task->seconds);
        if (result != STORE_OK)
            return result;
    }
    task->seconds = seconds;
    return STORE_OK;
}

// Stops the running task, journalling the run. When the desktop has not told
// its seconds (a start of another task came without the stop; counted is
// then the instant up to which it has counted them: a synchronisation
// during the run brought seconds that already hold the run up to then, see
// StoreEventTasks), they grow by the part of the run the desktop has not
// counted yet.
static StoreResult stop_running(StoreTx* tx, const SheetEvent& event, StoreTask* task,
                                const int64_t* counted)
{
    if (counted && event.now_ms > task->started_ms && task->started_ms > 0 &&
        event.now_ms > *counted)
        task->seconds += (event.now_ms - *counted) / 1000;
    int64_t run_started = task->started_ms;
    task->running = false;
    task->started_ms = 0;
    StoreResult result = store_task_update(tx, *task);
    if (result != STORE_OK)
        return result;
    return journal(tx, event, JOURNAL_STOP, task->name, task->seconds, 0, run_started);
}

static StoreResult may_track(StoreTx* tx, const SheetEvent& event, const std::string& name,
                             std::string* reason)
{
    if (!event.user->restricted)
        return STORE_OK;
    StoreResult result = store_catalogue_has(tx, event.user->id, name);
    if (result == STORE_NOT_FOUND) {
        *reason = "Tâche hors du catalogue";
        return STORE_REFUSED;
    }
    return result;
}

// Adds name, missing from the user's list, with seconds when the user may
// track it.
static StoreResult add_task(StoreTx* tx, const SheetEvent& event, const std::string& name,
                            int64_t seconds, StoreTask* task, std::string* reason)
{
    StoreResult result = may_track(tx, event, name, reason);
    if (result != STORE_OK)
        return result;
    *task = StoreTask();
    task->user_id = event.user->id;
    task->name = name;
    task->seconds = seconds;
    result = store_task_insert(tx, *task);
    if (result != STORE_OK)
        return result;
    return journal(tx, event, JOURNAL_ADD, name, seconds);
}

// The user's task name into *task: found (null: missing from the list),
// else added with seconds when the user may track it. An added task's id
// stays 0: the store finds a task by its user and name.
static StoreResult found_or_added(StoreTx* tx, const SheetEvent& event, const std::string& name,
                                  int64_t seconds, const StoreTask* found, StoreTask* task,
                                  bool* added, std::string* reason)
{
    *added = false;
    if (found) {
        *task = *found;
        return STORE_OK;
    }
    StoreResult result = add_task(tx, event, name, seconds, task, reason);
    *added = result == STORE_OK;
    return result;
}

// The event's task, null when the user's list has none of that name.
static const StoreTask* named(const StoreEventTasks& tasks)
{
    return tasks.named.id != 0 ? &tasks.named : nullptr;
}

static StoreResult start_task(StoreTx* tx, const SheetEvent& event, StoreTask* task)
{
    task->running = true;
    task->started_ms = event.now_ms;
    StoreResult result = store_task_update(tx, *task);
    if (result != STORE_OK)
        return result;
    return journal(tx, event, JOURNAL_START, task->name, task->seconds);
}

StoreResult sheet_start(StoreTx* tx, const SheetEvent& event, const StoreEventTasks& tasks,
                        const std::string& name, int64_t seconds, std::string* reason)
{
    StoreTask task, running = tasks.running;
    bool added;
    StoreResult result = found_or_added(tx, event, name, seconds, named(tasks), &task, &added, reason);
    if (result != STORE_OK)
        return result;
    if (running.id != 0 && running.id != task.id)
        result = stop_running(tx, event, &running, &tasks.counted_until_ms);
    else if (running.id != 0)
        task = running;  // started again: the run goes on
    if (result != STORE_OK)
        return result;
    result = set_seconds(tx, event, &task, seconds);
    if (result != STORE_OK)
        return result;
    if (task.running) {
        result = store_task_update(tx, task);
        return result != STORE_OK ? result : journal(tx, event, JOURNAL_START, name, seconds);
    }
    result = start_task(tx, event, &task);
    if (result == STORE_EXISTS)
        *reason = "Une autre tâche est déjà en cours";
    return result;
}

StoreResult sheet_stop(StoreTx* tx, const SheetEvent& event, const StoreEventTasks& tasks,
                       const std::string& name, int64_t seconds, std::string* reason)
{
    StoreTask task;
    bool added;
    StoreResult result = found_or_added(tx, event, name, seconds, named(tasks), &task, &added, reason);
    if (result != STORE_OK)
        return result;
    result = set_seconds(tx, event, &task, seconds);
    if (result != STORE_OK)
        return result;
    if (task.running)
        return stop_running(tx, event, &task, nullptr);
    result = store_task_update(tx, task);
    return result != STORE_OK ? result : journal(tx, event, JOURNAL_STOP, name, seconds);
}

StoreResult sheet_add(StoreTx* tx, const SheetEvent& event, const StoreEventTasks& tasks,
                      const std::string& name, std::string* reason)
{
    StoreTask task;
    bool added;
    return found_or_added(tx, event, name, 0, named(tasks), &task, &added, reason);
}

StoreResult sheet_remove(StoreTx* tx, const SheetEvent& event, const StoreEventTasks& tasks,
                         const std::string& name, int64_t seconds, std::string*)
{
    // A task unknown here (added on the desktop while the service was away)
    // is journalled all the same: the desktop may still drop it.
    StoreResult result = STORE_OK;
    if (tasks.named.id != 0) {
        StoreTask task = tasks.named;
        if (task.running)
            result = stop_running(tx, event, &task, &tasks.counted_until_ms);
        if (result == STORE_OK)
            result = store_task_delete(tx, task.id);
    }
    return result != STORE_OK ? result : journal(tx, event, JOURNAL_REMOVE, name, seconds);
}

StoreResult sheet_sync(StoreTx* tx, const SheetEvent& event, const std::vector<StoreTask>& tasks,
                       int kind, const std::vector<SheetRow>& rows,
                       std::vector<std::string>* left_out)
{
    left_out->clear();
    // The user's list as this transaction leaves it: the caller's, kept up
    // to date with each write below (none but this transaction may change
    // it while the user's row is locked).
    std::vector<StoreTask> list = tasks;
    std::map<std::string, size_t> by_name;
    for (size_t i = 0; i < list.size(); i++)
        by_name.emplace(list[i].name, i);
    int64_t total = 0;
    size_t none = list.size() + rows.size(), flagged = none;
    for (const SheetRow& row : rows) {
        auto at = by_name.find(row.name);
        StoreTask task;
        bool added;
        std::string refusal;
        StoreResult result = found_or_added(tx, event, row.name, row.seconds,
                                            at == by_name.end() ? nullptr : &list[at->second],
                                            &task, &added, &refusal);
        if (result == STORE_REFUSED) {
            left_out->push_back(row.name);
            continue;
        }
        if (result == STORE_OK && !added && task.seconds != row.seconds) {
            result = set_seconds(tx, event, &task, row.seconds);
            if (result == STORE_OK)
                result = store_task_update(tx, task);
        }
        if (result != STORE_OK)
            return result;
        if (added) {
            at = by_name.emplace(row.name, list.size()).first;
            list.push_back(task);
        } else {
            list[at->second] = task;
        }
        total += row.seconds;
        if (row.running)
            flagged = at->second;
    }

    size_t running = none;
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].running)
            running = i;
    if (running != none && running != flagged) {
        StoreResult result = stop_running(tx, event, &list[running], nullptr);
        if (result != STORE_OK)
            return result;
        running = none;
    }
    if (flagged != none && running == none) {
        StoreResult result = start_task(tx, event, &list[flagged]);
        if (result != STORE_OK)
            return result;
    }
    return journal(tx, event, kind, "", total);
}

// Milliseconds per local day and task.
typedef std::map<std::pair<int64_t, std::string>, int64_t> DayTotals;

// The one rule of a run's hours: [start_ms, end_ms) cut at the local
// midnights of offset_minutes, each part added to its day when the day is
// one of [first_day, first_day + days).
static void add_run(DayTotals* totals, const std::string& task, int64_t start_ms, int64_t end_ms,
                    int offset_minutes, int64_t first_day, int days)
{
    const int64_t shift = static_cast<int64_t>(offset_minutes) * 60000;
    int64_t begin = start_ms + shift, end = end_ms + shift;
    int64_t day = begin / day_ms - (begin % day_ms < 0);
    for (; day * day_ms < end && day < first_day + days; day++) {
        if (day < first_day)
            continue;
        int64_t part = std::min(end, (day + 1) * day_ms) - std::max(begin, day * day_ms);
        if (part > 0)
            (*totals)[{day, task}] += part;
    }
}

StoreResult sheet_hours_per_day(StoreTx* tx, int64_t user_id, int64_t first_day, int days,
                                int64_t now_ms, int now_offset_minutes,
                                std::vector<SheetDayHours>* out)
{
    // Offsets lie within a day of UTC; a run may last a week at most before
    // it is cut off here.
    const int64_t from_ms = first_day * day_ms - day_ms;
    const int64_t to_ms = (first_day + days) * day_ms + 8 * day_ms;
    std::vector<StoreJournalEntry> stops;
    StoreResult result =
        store_journal_between(tx, user_id, from_ms, to_ms, 1u << JOURNAL_STOP, 0, &stops);
    if (result != STORE_OK)
        return result;
    StoreTask running;
    StoreResult running_result = store_task_running(tx, user_id, &running);
    if (running_result == STORE_ERROR)
        return running_result;
    DayTotals totals;
    for (const StoreJournalEntry& stop : stops)
        if (stop.run_started_ms > 0 && stop.run_started_ms < stop.utc_ms)
            add_run(&totals, stop.task, stop.run_started_ms, stop.utc_ms, stop.utc_offset_minutes,
                    first_day, days);
    if (running_result == STORE_OK && running.started_ms > 0)
        add_run(&totals, running.name, running.started_ms, now_ms, now_offset_minutes, first_day,
                days);
    std::vector<SheetDayHours> rows;
    for (const auto& entry : totals)
        rows.push_back(SheetDayHours{entry.first.second, entry.first.first, entry.second / 1000});
    *out = std::move(rows);
    return STORE_OK;
}
