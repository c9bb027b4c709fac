/* keltiming._native: the package's starts and stops, the timer context
 * manager and the timing contexts, in C, calling the library's functions
 * directly.
 *
 * It behaves as _fallback.py, its ctypes counterpart, does: each thread keeps
 * a stack of the timers it started from Python, a stop is checked against
 * its top before the library is called, and a stop the library refuses all
 * the same (KelTryStopTimer) raises ValueError too. The library itself is
 * the one _library.py loads: the package hands this module a loader, called
 * on first use, that returns the functions' addresses, so that one library is
 * loaded however it was found, and only when it is needed.
 *
 * Every function runs holding the GIL, which orders all access to the state
 * below; the library's calls here are too short to be worth releasing it.
 * The start may raise a C++ exception (std::bad_alloc when memory runs out),
 * which must not unwind through these C frames: it is called through
 * _native_calls.cpp, which turns the exception into MemoryError or
 * ValueError. The other calls never raise. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <stdint.h>
#include <string.h>

#include "KelTiming.h"
#include "_native_calls.h"

#if defined(_MSC_VER)
#define KEL_THREAD_LOCAL __declspec(thread)
#else
#define KEL_THREAD_LOCAL _Thread_local
#endif

typedef KelStartFunction StartFunction;
typedef int(KEL_CALL* TryStopFunction)(const char*);
typedef const char*(KEL_CALL* InnermostFunction)(void);
typedef KelTimingContext(KEL_CALL* GetContextFunction)(void);
typedef int(KEL_CALL* AdoptFunction)(KelTimingContext);

/* The library's functions, null until the loader has been called. */
static struct {
    StartFunction start;
    TryStopFunction tryStop;
    InnermostFunction innermost;
    GetContextFunction getContext;
    AdoptFunction adopt;
    PyObject* loader;
} library;

/* The package's function that wraps a function in a timer's block. */
static PyObject* decorator;

/* Counts the clears: a thread's stack made before the latest one holds
 * timers the library has discarded, and is emptied on the thread's next
 * call. One thread cannot empty another's. */
static uint64_t generation;

/* A name as the library takes it: the UTF-8 text inside `object` (a str's
 * cached encoding or a bytes object's buffer), NUL-terminated. */
typedef struct {
    PyObject* object;
    const char* text;
    Py_ssize_t length;
} Name;

static int readName(PyObject* object, Name* name)
{
    if (PyUnicode_Check(object)) {
        name->text = PyUnicode_AsUTF8AndSize(object, &name->length);
        if (name->text == NULL)
            return -1;
    } else if (PyBytes_Check(object)) {
        name->text = PyBytes_AS_STRING(object);
        name->length = PyBytes_GET_SIZE(object);
    } else {
        PyErr_Format(PyExc_TypeError, "timer name must be str or bytes, not %s", Py_TYPE(object)->tp_name);
        return -1;
    }
    if (memchr(name->text, '\0', (size_t)name->length) != NULL) {
        PyErr_SetString(PyExc_ValueError, "embedded null character in timer name");
        return -1;
    }
    name->object = object;
    return 0;
}

static int sameName(const Name* a, const Name* b)
{
    return a->object == b->object || (a->length == b->length && memcmp(a->text, b->text, (size_t)a->length) == 0);
}

/* The name as the messages show it: its text, decoded with replacement. */
static PyObject* shownName(const char* text, Py_ssize_t length)
{
    return PyUnicode_DecodeUTF8(text, length, "replace");
}

/* Raises ValueError for `stopped`, with the reason after the name. */
static PyObject* refuseStop(const Name* stopped, const char* format, const Name* innermost)
{
    PyObject* shown = shownName(stopped->text, stopped->length);
    PyObject* other = innermost != NULL ? shownName(innermost->text, innermost->length) : NULL;
    if (shown != NULL && (innermost == NULL || other != NULL)) {
        if (other != NULL)
            PyErr_Format(PyExc_ValueError, format, shown, other);
        else
            PyErr_Format(PyExc_ValueError, format, shown);
    }
    Py_XDECREF(shown);
    Py_XDECREF(other);
    return NULL;
}

/* ---- A thread's open timers ---------------------------------------------- */

typedef struct {
    Name name;       /* holds a reference to name.object */
    uint64_t serial; /* tells one start from another of the same name */
} OpenTimer;

/* An entered timer object: the stack's depth below its timer, and which
 * timer it started. */
typedef struct {
    PyObject* owner; /* a reference */
    Py_ssize_t depth;
    uint64_t serial;
    uint64_t generation;
} Entered;

typedef struct {
    PyObject_HEAD
    uint64_t generation;
    uint64_t serials;
    OpenTimer* open;
    Py_ssize_t openCount, openCapacity;
    Entered* entered;
    Py_ssize_t enteredCount, enteredCapacity;
} ThreadTimers;

static void forgetOpen(ThreadTimers* timers)
{
    while (timers->openCount > 0)
        Py_DECREF(timers->open[--timers->openCount].name.object);
}

static void ThreadTimers_dealloc(PyObject* self)
{
    ThreadTimers* timers = (ThreadTimers*)self;
    forgetOpen(timers);
    while (timers->enteredCount > 0)
        Py_DECREF(timers->entered[--timers->enteredCount].owner);
    PyMem_Free(timers->open);
    PyMem_Free(timers->entered);
    Py_TYPE(self)->tp_free(self);
}

static PyTypeObject ThreadTimersType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "keltiming._native.ThreadTimers",
    .tp_basicsize = sizeof(ThreadTimers),
    .tp_dealloc = ThreadTimers_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The timers one thread started from Python and has open.",
};

/* Room for one more element of an array of `size`-byte elements. */
static int reserve(void** array, Py_ssize_t count, Py_ssize_t* capacity, size_t size)
{
    if (count < *capacity)
        return 0;
    const Py_ssize_t grown = *capacity == 0 ? 16 : *capacity * 2;
    void* larger = PyMem_Realloc(*array, (size_t)grown * size);
    if (larger == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    *array = larger;
    *capacity = grown;
    return 0;
}

/* The stack lives in the thread state's dictionary, which frees it when the
 * thread ends; a thread-local copy of the pointer saves the lookup, valid
 * while the thread state is the one it was read from (an id is never
 * reused, an address may be). */
static PyObject* threadKey;
static KEL_THREAD_LOCAL struct {
    PyThreadState* state;
    uint64_t id;
    ThreadTimers* timers;
} cached;

static uint64_t threadStateId(PyThreadState* state)
{
#if PY_VERSION_HEX >= 0x03090000
    return PyThreadState_GetID(state);
#else
    return state->id;
#endif
}

static ThreadTimers* threadTimers(void)
{
    PyThreadState* state = PyThreadState_Get();
    const uint64_t id = threadStateId(state);
    ThreadTimers* timers = cached.timers;
    if (cached.state != state || cached.id != id) {
        PyObject* dictionary = PyThreadState_GetDict();
        if (dictionary == NULL) {
            PyErr_SetString(PyExc_RuntimeError, "keltiming: the thread has no state of its own");
            return NULL;
        }
        timers = (ThreadTimers*)PyDict_GetItemWithError(dictionary, threadKey);
        if (timers == NULL) {
            if (PyErr_Occurred())
                return NULL;
            timers = PyObject_New(ThreadTimers, &ThreadTimersType);
            if (timers == NULL)
                return NULL;
            timers->generation = generation;
            timers->serials = 0;
            timers->open = NULL;
            timers->openCount = timers->openCapacity = 0;
            timers->entered = NULL;
            timers->enteredCount = timers->enteredCapacity = 0;
            const int stored = PyDict_SetItem(dictionary, threadKey, (PyObject*)timers);
            Py_DECREF(timers); /* the dictionary's reference keeps it */
            if (stored < 0)
                return NULL;
        }
        cached.state = state;
        cached.id = id;
        cached.timers = timers;
    }
    if (timers->generation != generation) {
        forgetOpen(timers);
        timers->generation = generation;
    }
    return timers;
}

/* ---- The library ---------------------------------------------------------- */

static void* address(PyObject* addresses, Py_ssize_t i)
{
    return PyLong_AsVoidPtr(PyTuple_GET_ITEM(addresses, i));
}

/* Calls the loader, once: it raises OSError naming every place tried when
 * the library cannot be loaded. */
static int bindLibrary(void)
{
    if (library.start != NULL)
        return 0;
    if (library.loader == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "keltiming._native: no library loader was set");
        return -1;
    }
    PyObject* addresses = PyObject_CallObject(library.loader, NULL);
    if (addresses == NULL)
        return -1;
    if (!PyTuple_Check(addresses) || PyTuple_GET_SIZE(addresses) != 5) {
        Py_DECREF(addresses);
        PyErr_SetString(PyExc_TypeError, "keltiming._native: the loader must return five addresses");
        return -1;
    }
    void* start = address(addresses, 0);
    void* tryStop = address(addresses, 1);
    void* innermost = address(addresses, 2);
    void* getContext = address(addresses, 3);
    void* adopt = address(addresses, 4);
    Py_DECREF(addresses);
    if (PyErr_Occurred())
        return -1;
    /* Object pointers to function pointers by way of an integer, which C
     * allows; the addresses are the library's exported functions. The start
     * is set last: it tells that all are. */
    library.tryStop = (TryStopFunction)(uintptr_t)tryStop;
    library.innermost = (InnermostFunction)(uintptr_t)innermost;
    library.getContext = (GetContextFunction)(uintptr_t)getContext;
    library.adopt = (AdoptFunction)(uintptr_t)adopt;
    library.start = (StartFunction)(uintptr_t)start;
    return 0;
}

/* ---- Starts and stops ------------------------------------------------------ */

/* Starts `name` and pushes it; its serial, or 0 with an exception set. */
static uint64_t startName(ThreadTimers* timers, const Name* name)
{
    if (reserve((void**)&timers->open, timers->openCount, &timers->openCapacity, sizeof(OpenTimer)) < 0)
        return 0;
    char message[256];
    switch (keltimingCallStart(library.start, name->text, message, sizeof message)) {
    case keltimingCallDone:
        break;
    case keltimingCallOutOfMemory:
        PyErr_NoMemory();
        return 0;
    case keltimingCallRefused:
        PyErr_SetString(PyExc_ValueError, message);
        return 0;
    default:
        PyErr_SetString(PyExc_RuntimeError, "keltiming: the library's start failed");
        return 0;
    }
    OpenTimer* top = &timers->open[timers->openCount++];
    Py_INCREF(name->object);
    top->name = *name;
    top->serial = ++timers->serials;
    return top->serial;
}

/* Stops `name`, which must be the top of the stack and the library's
 * innermost open timer; -1 with ValueError set otherwise. */
static int stopName(ThreadTimers* timers, const Name* name)
{
    if (timers->openCount == 0) {
        refuseStop(name, "stop_timer(%R): no timer started from this thread is open", NULL);
        return -1;
    }
    OpenTimer* top = &timers->open[timers->openCount - 1];
    if (!sameName(&top->name, name)) {
        refuseStop(name, "stop_timer(%R) does not match the innermost open timer %R", &top->name);
        return -1;
    }
    const int code = library.tryStop(name->text);
    if (code != KEL_STOP_OK) {
        if (code == KEL_STOP_OUT_OF_MEMORY) {
            PyErr_NoMemory();
            return -1;
        }
        const char* innermost = library.innermost();
        if (innermost == NULL) {
            refuseStop(name, "stop_timer(%R) refused by the library: no timer is open", NULL);
        } else {
            const Name other = {NULL, innermost, (Py_ssize_t)strlen(innermost)};
            refuseStop(name, "stop_timer(%R) refused by the library: the innermost open timer is %R", &other);
        }
        return -1;
    }
    timers->openCount--;
    Py_DECREF(top->name.object);
    return 0;
}

static PyObject* start_timer(PyObject* module, PyObject* argument)
{
    (void)module;
    Name name;
    if (readName(argument, &name) < 0 || bindLibrary() < 0)
        return NULL;
    ThreadTimers* timers = threadTimers();
    if (timers == NULL || startName(timers, &name) == 0)
        return NULL;
    Py_RETURN_NONE;
}

static PyObject* stop_timer(PyObject* module, PyObject* argument)
{
    (void)module;
    Name name;
    if (readName(argument, &name) < 0 || bindLibrary() < 0)
        return NULL;
    ThreadTimers* timers = threadTimers();
    if (timers == NULL || stopName(timers, &name) < 0)
        return NULL;
    Py_RETURN_NONE;
}

static PyObject* open_timer_count(PyObject* module, PyObject* unused)
{
    (void)module;
    (void)unused;
    ThreadTimers* timers = threadTimers();
    if (timers == NULL)
        return NULL;
    return PyLong_FromSsize_t(timers->openCount);
}

/* ---- Timing contexts ------------------------------------------------------- */

static PyObject* timing_context(PyObject* module, PyObject* unused)
{
    (void)module;
    (void)unused;
    if (bindLibrary() < 0)
        return NULL;
    return PyLong_FromUnsignedLongLong(library.getContext());
}

/* The context `object` names: an integer from 0 to 2**64 - 1; -1 with
 * TypeError or ValueError set otherwise. */
static int readContext(PyObject* object, KelTimingContext* context)
{
    PyObject* integer = PyNumber_Index(object);
    if (integer == NULL)
        return -1;
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
    Py_DECREF(integer);
    if (value == (unsigned long long)-1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))
            return -1;
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "adopt_timing_context(%R): not a timing context (an integer "
                                       "from 0 to 2**64 - 1)", object);
        return -1;
    }
    *context = (KelTimingContext)value;
    return 0;
}

/* Adopts the context `object` names; the library's KEL_ADOPT_ code, or -1
 * with an exception set when it is no context or the library is missing. */
static int adoptContext(PyObject* object, KelTimingContext* context)
{
    if (readContext(object, context) < 0 || bindLibrary() < 0)
        return -1;
    return library.adopt(*context);
}

static PyObject* adopt_timing_context(PyObject* module, PyObject* argument)
{
    (void)module;
    KelTimingContext context;
    const int code = adoptContext(argument, &context);
    switch (code) {
    case -1:
        return NULL;
    case KEL_ADOPT_OK:
        Py_RETURN_NONE;
    case KEL_ADOPT_STALE:
        return PyErr_Format(PyExc_ValueError, "adopt_timing_context(%llu): the context is stale (its "
                            "timer has stopped or was cleared)", (unsigned long long)context);
    case KEL_ADOPT_TIMERS_OPEN: {
        const char* innermost = library.innermost();
        if (innermost == NULL)
            return PyErr_Format(PyExc_ValueError, "adopt_timing_context(%llu): this thread has timers of "
                                "its own open", (unsigned long long)context);
        PyObject* shown = shownName(innermost, (Py_ssize_t)strlen(innermost));
        if (shown == NULL)
            return NULL;
        PyErr_Format(PyExc_ValueError, "adopt_timing_context(%llu): this thread has timers of its own "
                     "open, the innermost is %R", (unsigned long long)context, shown);
        Py_DECREF(shown);
        return NULL;
    }
    case KEL_ADOPT_OUT_OF_MEMORY:
        return PyErr_NoMemory();
    default:
        return PyErr_Format(PyExc_RuntimeError, "adopt_timing_context(%llu): the library returned %d",
                            (unsigned long long)context, code);
    }
}

static PyObject* try_adopt_timing_context(PyObject* module, PyObject* argument)
{
    (void)module;
    KelTimingContext context;
    const int code = adoptContext(argument, &context);
    return code < 0 ? NULL : PyLong_FromLong(code);
}

static PyObject* forget_open_timers(PyObject* module, PyObject* unused)
{
    (void)module;
    (void)unused;
    ++generation;
    Py_RETURN_NONE;
}

static PyObject* set_decorator(PyObject* module, PyObject* function)
{
    (void)module;
    if (!PyCallable_Check(function)) {
        PyErr_SetString(PyExc_TypeError, "the decorator must be callable");
        return NULL;
    }
    Py_INCREF(function);
    Py_XSETREF(decorator, function);
    Py_RETURN_NONE;
}

static PyObject* set_loader(PyObject* module, PyObject* loader)
{
    (void)module;
    if (!PyCallable_Check(loader)) {
        PyErr_SetString(PyExc_TypeError, "the loader must be callable");
        return NULL;
    }
    Py_INCREF(loader);
    Py_XSETREF(library.loader, loader);
    Py_RETURN_NONE;
}

/* guarded_call(address, *arguments): the library's function at address,
 * called with arguments by their shape, and its exception raised here as the
 * Python exception it stands for: () KelStartTiming, KelStopTiming,
 * KelClearTiming; (on) KelAggregateTiming; (file, clear) KelReportTimingTrace;
 * (file, title, clear) the two reports. The GIL is let go meanwhile, as
 * ctypes does: a report may wait for its file. */
static PyObject* guarded_call(PyObject* module, PyObject* const* arguments, Py_ssize_t count)
{
    (void)module;
    if (count < 1 || count > 4) {
        PyErr_SetString(PyExc_TypeError, "guarded_call takes an address and up to three arguments");
        return NULL;
    }
    const uintptr_t function = (uintptr_t)PyLong_AsVoidPtr(arguments[0]);
    if (function == 0 && PyErr_Occurred())
        return NULL;
    const char* texts[2] = {NULL, NULL};
    for (Py_ssize_t i = 1; i + 1 < count; ++i) {
        texts[i - 1] = PyBytes_AsString(arguments[i]);
        if (texts[i - 1] == NULL)
            return NULL;
    }
    int flag = 0;
    if (count > 1) {
        flag = PyObject_IsTrue(arguments[count - 1]);
        if (flag < 0)
            return NULL;
    }
    char message[256] = "";
    int outcome;
    Py_BEGIN_ALLOW_THREADS
    switch (count) {
    case 1:
        outcome = keltimingCallPlain((KelPlainFunction)function, message, sizeof message);
        break;
    case 2:
        outcome = keltimingCallSwitch((KelSwitchFunction)function, flag, message, sizeof message);
        break;
    case 3:
        outcome = keltimingCallTrace((KelTraceFunction)function, texts[0], flag, message, sizeof message);
        break;
    default:
        outcome = keltimingCallReport((KelReportFunction)function, texts[0], texts[1], flag, message,
                                      sizeof message);
        break;
    }
    Py_END_ALLOW_THREADS
    switch (outcome) {
    case keltimingCallDone:
        Py_RETURN_NONE;
    case keltimingCallOutOfMemory:
        return PyErr_NoMemory();
    case keltimingCallRefused:
        PyErr_SetString(PyExc_ValueError, message);
        return NULL;
    default:
        PyErr_SetString(PyExc_RuntimeError, "keltiming: the library's call failed");
        return NULL;
    }
}

/* ---- The context manager ------------------------------------------------- */

typedef struct {
    PyObject_HEAD
    Name name; /* name.object is the name as given, a reference */
} Timer;

static int Timer_init(PyObject* self, PyObject* arguments, PyObject* keywords)
{
    static char* keywordNames[] = {"name", NULL};
    PyObject* object;
    /* timer(name) without the parser, which costs as much as the rest. */
    if (keywords == NULL && PyTuple_GET_SIZE(arguments) == 1)
        object = PyTuple_GET_ITEM(arguments, 0);
    else if (!PyArg_ParseTupleAndKeywords(arguments, keywords, "O:timer", keywordNames, &object))
        return -1;
    Name name;
    if (readName(object, &name) < 0)
        return -1;
    Timer* timer = (Timer*)self;
    Py_INCREF(object);
    Py_XSETREF(timer->name.object, object);
    timer->name = name;
    return 0;
}

static PyTypeObject TimerType;

/* timer(name) made without the generic path, which costs as much again as
 * the block it times. */
static PyObject* Timer_vectorcall(PyObject* type, PyObject* const* arguments, size_t flags, PyObject* keywords)
{
    const Py_ssize_t count = PyVectorcall_NARGS(flags);
    if (type != (PyObject*)&TimerType || keywords != NULL || count != 1) {
        PyObject* tuple = PyTuple_New(count);
        if (tuple == NULL)
            return NULL;
        for (Py_ssize_t i = 0; i < count; ++i) {
            Py_INCREF(arguments[i]);
            PyTuple_SET_ITEM(tuple, i, arguments[i]);
        }
        PyObject* dictionary = NULL;
        if (keywords != NULL) {
            dictionary = PyDict_New();
            for (Py_ssize_t i = 0; dictionary != NULL && i < PyTuple_GET_SIZE(keywords); ++i) {
                if (PyDict_SetItem(dictionary, PyTuple_GET_ITEM(keywords, i), arguments[count + i]) < 0)
                    Py_CLEAR(dictionary);
            }
            if (dictionary == NULL) {
                Py_DECREF(tuple);
                return NULL;
            }
        }
        PyObject* made = PyType_Type.tp_call(type, tuple, dictionary);
        Py_DECREF(tuple);
        Py_XDECREF(dictionary);
        return made;
    }
    Name name;
    if (readName(arguments[0], &name) < 0)
        return NULL;
    Timer* timer = PyObject_New(Timer, &TimerType);
    if (timer == NULL)
        return NULL;
    Py_INCREF(name.object);
    timer->name = name;
    return (PyObject*)timer;
}

/* @timer(name): the package's decorator wraps the function. */
static PyObject* Timer_call(PyObject* self, PyObject* arguments, PyObject* keywords)
{
    PyObject* function;
    if (keywords != NULL || !PyArg_UnpackTuple(arguments, "timer", 1, 1, &function))
        return PyErr_Format(PyExc_TypeError, "a timer decorates one function, given alone");
    if (decorator == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "keltiming._native: no decorator was set");
        return NULL;
    }
    return PyObject_CallFunctionObjArgs(decorator, self, function, NULL);
}

static void Timer_dealloc(PyObject* self)
{
    Py_XDECREF(((Timer*)self)->name.object);
    Py_TYPE(self)->tp_free(self);
}

static PyObject* Timer_enter(PyObject* self, PyObject* unused)
{
    (void)unused;
    Timer* timer = (Timer*)self;
    if (timer->name.object == NULL) {
        PyErr_SetString(PyExc_TypeError, "timer.__init__ was not called");
        return NULL;
    }
    if (bindLibrary() < 0)
        return NULL;
    ThreadTimers* timers = threadTimers();
    if (timers == NULL)
        return NULL;
    if (reserve((void**)&timers->entered, timers->enteredCount, &timers->enteredCapacity, sizeof(Entered)) < 0)
        return NULL;
    const Py_ssize_t depth = timers->openCount;
    const uint64_t serial = startName(timers, &timer->name);
    if (serial == 0)
        return NULL;
    Entered* entered = &timers->entered[timers->enteredCount++];
    Py_INCREF(self);
    entered->owner = self;
    entered->depth = depth;
    entered->serial = serial;
    entered->generation = generation;
    Py_INCREF(self);
    return self;
}

/* On leaving, stops the timer it started; when the body raised, first the
 * timers the body left open, innermost first. A timer the body stopped, or
 * that a clear discarded, is left alone. */
static PyObject* Timer_exit(PyObject* self, PyObject* const* arguments, Py_ssize_t count)
{
    if (count != 3) {
        PyErr_Format(PyExc_TypeError, "__exit__ takes 3 arguments (%zd given)", count);
        return NULL;
    }
    ThreadTimers* timers = threadTimers();
    if (timers == NULL)
        return NULL;
    /* This object's innermost entry in this thread: the top but for
     * generators left suspended inside another object's block. */
    Py_ssize_t i = timers->enteredCount - 1;
    while (i >= 0 && timers->entered[i].owner != self)
        --i;
    if (i < 0) {
        PyErr_SetString(PyExc_RuntimeError, "timer left without being entered in this thread");
        return NULL;
    }
    const Entered entered = timers->entered[i];
    memmove(&timers->entered[i], &timers->entered[i + 1],
            (size_t)(timers->enteredCount - i - 1) * sizeof(Entered));
    timers->enteredCount--;
    Py_DECREF(entered.owner); /* the caller still holds the object */

    if (entered.generation != generation || timers->openCount <= entered.depth ||
        timers->open[entered.depth].serial != entered.serial)
        Py_RETURN_NONE;
    if (arguments[0] != Py_None) {
        while (timers->openCount > entered.depth + 1) {
            const Name top = timers->open[timers->openCount - 1].name;
            if (stopName(timers, &top) < 0)
                return NULL;
        }
    }
    if (stopName(timers, &((Timer*)self)->name) < 0)
        return NULL;
    Py_RETURN_NONE;
}

static PyMethodDef timerMethods[] = {
    {"__enter__", Timer_enter, METH_NOARGS, "Starts the timer."},
    {"__exit__", (PyCFunction)(void (*)(void))Timer_exit, METH_FASTCALL, "Stops the timer."},
    {NULL, NULL, 0, NULL},
};

static PyMemberDef timerMembers[] = {
    {"name", T_OBJECT, offsetof(Timer, name.object), READONLY, "The timer's name as given."},
    {NULL, 0, 0, 0, NULL},
};

static PyTypeObject TimerType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "keltiming.timer",
    .tp_basicsize = sizeof(Timer),
    .tp_dealloc = Timer_dealloc,
    .tp_call = Timer_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_vectorcall = Timer_vectorcall,
    .tp_doc = "timer(name)\n--\n\n"
              "Times a block, ``with keltiming.timer(\"Solve\"): ...``, or every call of\n"
              "a function, ``@keltiming.timer(\"Solve\")``, which keeps the function's\n"
              "name, documentation and signature.\n\n"
              "On leaving, it stops the timer it started. When the body raises, the\n"
              "timers the body started and left open are stopped first, innermost\n"
              "first, and the exception goes on unchanged; when the body returns with\n"
              "such a timer open, leaving raises ValueError. A timer the body already\n"
              "stopped, or that a clear discarded, is left alone. One object may be\n"
              "entered inside itself and from several threads.",
    .tp_methods = timerMethods,
    .tp_members = timerMembers,
    .tp_init = Timer_init,
    .tp_new = PyType_GenericNew,
};

/* ---- The module ------------------------------------------------------------ */

static PyMethodDef moduleFunctions[] = {
    {"start_timer", start_timer, METH_O,
     "Opens a timer as a child of the innermost open timer."},
    {"stop_timer", stop_timer, METH_O,
     "Stops the innermost timer this thread started, which must carry name;\n"
     "raises ValueError otherwise, and nothing changes."},
    {"open_timer_count", open_timer_count, METH_NOARGS,
     "How many timers this thread started from Python and has open."},
    {"timing_context", timing_context, METH_NOARGS,
     "The context of this thread's innermost open timer; when it has none\n"
     "open, the context it adopted (0 when none)."},
    {"adopt_timing_context", adopt_timing_context, METH_O,
     "Makes this thread's outermost timers children of the timer that the\n"
     "context names; raises ValueError when it is refused."},
    {"try_adopt_timing_context", try_adopt_timing_context, METH_O,
     "adopt_timing_context that returns the library's KEL_ADOPT_ code\n"
     "instead of raising for a refusal."},
    {"forget_open_timers", forget_open_timers, METH_NOARGS,
     "After a clear: every thread's stack of open timers is empty."},
    {"set_decorator", set_decorator, METH_O,
     "Sets the function that timer(name)(function) returns the result of,\n"
     "called with the timer and the function."},
    {"guarded_call", (PyCFunction)(void (*)(void))guarded_call, METH_FASTCALL,
     "Calls the library's function at an address with up to three arguments\n"
     "(bytes, then a flag), raising its C++ exception as MemoryError,\n"
     "ValueError or RuntimeError."},
    {"set_loader", set_loader, METH_O,
     "Sets the function that loads the library and returns the addresses of\n"
     "KelStartTimer, KelTryStopTimer, KelInnermostTimer, KelGetTimingContext\n"
     "and KelAdoptTimingContext."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef moduleDefinition = {
    PyModuleDef_HEAD_INIT,
    .m_name = "keltiming._native",
    .m_doc = "KelTiming's starts, stops, timer context manager and timing contexts, in C.",
    .m_size = -1,
    .m_methods = moduleFunctions,
};

PyMODINIT_FUNC PyInit__native(void)
{
    if (PyType_Ready(&ThreadTimersType) < 0 || PyType_Ready(&TimerType) < 0)
        return NULL;
    threadKey = PyUnicode_InternFromString("keltiming._native.ThreadTimers");
    if (threadKey == NULL)
        return NULL;
    PyObject* module = PyModule_Create(&moduleDefinition);
    if (module == NULL)
        return NULL;
    Py_INCREF(&TimerType);
    if (PyModule_AddObject(module, "Timer", (PyObject*)&TimerType) < 0) {
        Py_DECREF(&TimerType);
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
