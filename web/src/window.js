    // ---- Drag regions and the window's buttons ----

    const DRAG_ATTRIBUTE = 'data-korvel-drag';
    const NO_DRAG_ATTRIBUTE = 'data-korvel-no-drag';
    const WINDOW_ATTRIBUTE = 'data-korvel-window';
    // attribute value -> the window module's event
    const WINDOW_BUTTONS = {minimize: 'minimize', maximize: 'toggle-maximize', close: 'close'};

    function isInDragRegion(target) {
        if (!target || typeof target.closest !== 'function')
            return false;
        const region = target.closest('[' + DRAG_ATTRIBUTE + ']');
        if (!region)
            return false;
        // a window button is never a handle to drag the window by
        const excluded = target.closest('[' + NO_DRAG_ATTRIBUTE + '],[' + WINDOW_ATTRIBUTE + ']');
        // a no-drag element counts only when it lies inside the region (or is the region)
        return !excluded || !region.contains(excluded);
    }

    // Tells module of client when the pointer comes over a drag region and when it goes (see
    // Client.dragRegion); returns the function that stops watching.
    function watchDragRegions(client, module) {
        const doc = global.document;
        let inside = false;
        function update(now) {
            if (now === inside)
                return;
            inside = now;
            client.request(module, now ? 'drag-enter' : 'drag-leave').catch(reportLater);
        }
        function onMove(event) {
            update(isInDragRegion(event.target));
        }
        function onLeave() {
            update(false);
        }
        doc.addEventListener('pointermove', onMove, true);
        doc.addEventListener('pointerover', onMove, true);
        doc.documentElement.addEventListener('pointerleave', onLeave);
        global.addEventListener('blur', onLeave);
        const stop = function () {
            doc.removeEventListener('pointermove', onMove, true);
            doc.removeEventListener('pointerover', onMove, true);
            doc.documentElement.removeEventListener('pointerleave', onLeave);
            global.removeEventListener('blur', onLeave);
            update(false);
            if (client._stopDrag === stop)
                client._stopDrag = null;
        };
        return stop;
    }

    // Elements marked data-korvel-window="minimize", "maximize" or "close" act as the window's
    // buttons, also those that the page adds later, and also on a page that never connects
    // itself: the first click connects.
    function watchWindowButtons() {
        const doc = global.document;
        if (!doc)
            return;
        doc.addEventListener('click', function (event) {
            const target = event.target;
            const button = target && typeof target.closest === 'function'
                ? target.closest('[' + WINDOW_ATTRIBUTE + ']')
                : null;
            if (!button)
                return;
            const action = button.getAttribute(WINDOW_ATTRIBUTE);
            if (!Object.prototype.hasOwnProperty.call(WINDOW_BUTTONS, action))
                return;
            connect().then(function (client) {
                return client.window._act(WINDOW_BUTTONS[action]);
            }).catch(reportLater);
        });
    }
