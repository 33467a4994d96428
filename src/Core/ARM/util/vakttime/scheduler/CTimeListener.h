#ifndef CTIMELISTENER_H
#define CTIMELISTENER_H

// Status of a timer and code of the call a listener receives.
enum TTimerStatus {
    TIMER_ON = 0,      // inside an active window
    TIMER_OFF = 1,     // outside every active window
    TIMER_END = 2,     // validity over, nothing more happens
    TIMER_TRIGGER = 3  // inside a window, a trigger interval has passed
};

// What a user of the time scheduler implements. Calls never come on the
// scheduler's own thread nor with a scheduler lock held, so a listener may
// use the scheduler from inside them. The object must outlive the calls
// already queued for it, also after it has unsubscribed.
class CTimeListener
{
public:
    virtual void TimerONCallBack() = 0;
    virtual void TimerOFFCallBack() = 0;
    virtual void TimerENDCallBack() = 0;
    virtual void TimerTRIGGERCallBack() = 0;
    virtual ~CTimeListener() = default;

    // Makes the call for a status code; other codes call nothing.
    static void Deliver(CTimeListener* listener, int code)
    {
        if (listener == nullptr)
            return;
        switch (code) {
        case TIMER_ON: listener->TimerONCallBack(); break;
        case TIMER_OFF: listener->TimerOFFCallBack(); break;
        case TIMER_END: listener->TimerENDCallBack(); break;
        case TIMER_TRIGGER: listener->TimerTRIGGERCallBack(); break;
        default: break;
        }
    }
};

#endif
