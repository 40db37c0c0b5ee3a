// Motor_ReplyWait: the waited exchanges, shared by the requests that wait and the reply parsers
// that end their waits: how long a wait lasts, what it expects, what it took and how it ended.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/Guarded.h"

// Motor_Driver inherits these, so they are named as its own (Motor_Driver::kReplyTimeoutMs).
struct Motor_ReplyLimits
{
    // How long a waited request waits for the reply that answers it.
    static constexpr int kReplyTimeoutMs = 100;
    // Replies a waited read takes at most to find two in a row that agree.
    static constexpr int kReadTries = 3;
};

// How the waited exchange of one reply kind ended.
enum class Motor_ReplyOutcome
{
    Pending, // no matching reply in time
    Value,   // the drive answered with a whole value (or accepted a write)
    Refused, // the drive refused; the row's Status and Expectation::Text say why
    Broken,  // a value in pieces arrived with a piece missing or out of order: discarded
};

// What the waited request of one reply kind expects, and what its matching reply brought.
//
// Requests of one kind never take each other's replies. Waited requests of a kind are
// serialised: each holds Turn from arming to the end of its wait, and only the reply that
// answers it (code, or index and sub-index, from the addressed drive) ends the wait; the
// parser copies that reply's outcome here before it sets the event, so replies to other
// requests filed meanwhile cannot change what the waiter reads. Requests that do not wait
// (bulk and automatic reads, polls) take Turn only when it is free: then they point the
// sender check at their drive and reset the reply event, as before; while a waited request
// holds it they leave both alone.
//
// A parser judges a reply (Judge) before it files it and ends the wait (EndWait) after:
// every arming and disarming counts in Armings under Gate, and a reply judged under an
// earlier count ends nothing. Otherwise a reply judged while nobody waited (any code
// answers then) could end the wait armed just after, with another parameter's value.
struct Motor_Expectation
{
    std::mutex Turn;
    std::mutex Gate;                // held to arm, to disarm, to judge and to end a wait
    std::uint64_t Armings = 0;      // under Gate: armings and disarmings so far
    std::atomic<bool> Armed{false}; // a waited request holds Turn and waits
    std::atomic<int> Dev{-1};       // the drive whose replies are taken; -1: DevID
    std::atomic<int> Code{-1};      // armed: the parameter code or SDO index awaited
    std::atomic<int> Sub{-1};       // armed: the SDO sub-index awaited
    std::atomic<int> Left{0};       // write replies still to come (one per piece)
    // Written by the receive thread before it sets the event of an armed wait.
    std::atomic<Motor_ReplyOutcome> Outcome{Motor_ReplyOutcome::Pending};
    std::atomic<int> Result{0};
    Guarded<QByteArray> Value; // the whole value of a read
    Guarded<QString> Text;     // the reply's text (a write's result text)
};

// What a waited exchange took from its reply (copied while its turn was held).
struct Motor_ReplyTaken
{
    Motor_ReplyOutcome Outcome = Motor_ReplyOutcome::Pending;
    int Result = 0;
    QByteArray Value;
    QString Text;
};

// A parser's judgement of one reply against an expectation.
struct Motor_Verdict
{
    // Whether the reply may set the reply event: any reply while nobody waits, only the
    // awaited one while a waited request is armed.
    bool Answers = false;
    bool Armed = false;        // a waited request was armed
    std::uint64_t Armings = 0; // the expectation's count when judged
};
