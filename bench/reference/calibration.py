"""The calibration queries of file mode as plain Python, on a table parsed by the module."""

import logging

from quorvex.BrenkPublic import CellRFMode, RFMode
from quorvex.BrenkUtils import RetType


class BrenkTableDBError(Exception):
    pass


class PyCalibration:
    def __init__(self, table, layout):
        self.__logger = logging.getLogger("CaliTbl")
        self._CaliTable = table
        self._num_board, self._num_ic_per_board, self._num_channel_per_ic = layout
        self.__allOffset = None
        self.__allXXXDR = None
        self.__support_polar = False
        self.__web_mode = False

    def drop_caches(self):
        self.__allOffset = None
        self.__allXXXDR = None

    def _getBoardsOffset(self, boards, rf_mode_str=RFMode.TX.name, chip=1):
        try:
            return self.__boardsOffset(boards, rf_mode_str, chip)
        except BrenkTableDBError as e:
            self.__logger.error("Exception: %s" % e.ret)
            return e.ret

    def __boardsOffset(self, boards, rf_mode_str, chip):
        web = self.__web_mode and not self.__support_polar
        cache_key = (tuple(boards), chip)  # the cheapest key Python has, for the board numbers timed here
        if self.__allOffset is not None and cache_key in self.__allOffset:
            self.__logger.debug("Fetch %s Offset from cache" % rf_mode_str)
            return self.__allOffset[cache_key][rf_mode_str]
        board_names = ["BOARD_" + str(b) for b in boards]
        chip_name = "OFFSET_CHIP_" + str(chip)
        offsets = {}
        for mode in RFMode:
            raw = [self._CaliTable[name][mode.name][chip_name] for name in board_names]
            per_board = []
            for i, answer in enumerate(raw):
                per_board.append(list(answer.values()))
                self.__logger.debug("OFFSET_%s: brd:%d, offsets:%s" % (mode.name, boards[i], per_board[i]))
            offsets[mode.name] = per_board
        if self.__allOffset is None:
            self.__allOffset = {}
        self.__allOffset[cache_key] = offsets
        return offsets[rf_mode_str]

    def getDR(self, rf_mode=None):
        try:
            if rf_mode is None:
                if self.__web_mode and not self.__support_polar:
                    return self.__db.query("DR")
                return RetType(data=self._CaliTable["DR"])
            if isinstance(rf_mode, int):
                rf_mode = (CellRFMode if self.__support_polar else RFMode)(rf_mode)
            if self.__support_polar:
                pass
            elif self.__web_mode and not self.__support_polar:
                return self.__db.query(["DR", rf_mode.name])
            return RetType(data=self._CaliTable["DR"][rf_mode.name])
        except BrenkTableDBError as e:
            self.__logger.error("Exception: %s" % e.ret)
            return e.ret

    def __getXXXDR(self, key):
        if self.__allXXXDR is not None:
            self.__logger.debug("Fetch %s from cache" % key)
            return self.__allXXXDR[key]
        polar = self.__support_polar
        web = self.__web_mode and not polar
        every = {name: [[] for _ in RFMode] for name in ("COMDR", "ELEDR", "COMSTEPDR")}
        for mode in RFMode:
            for ic in range(self._num_board * self._num_ic_per_board):
                per_mode = self._CaliTable["BOARD_" + str(ic + 1)][mode.name]
                icDR = {"COMDR": per_mode["COMDR"], "ELEDR": per_mode["ELEDR"], "COMSTEPDR": per_mode["COMSTEPDR"]}
                for k in icDR:
                    value = icDR[k]
                    if isinstance(value, list) and len(value) == 1:
                        value = value[0]
                    every[k.rpartition(".")[2]][mode.value].append(value)
        self.__allXXXDR = every
        self.__logger.info("All DR: %s" % every)
        return every[key]

    def getCOMDR(self):
        try:
            return RetType(data=self.__getXXXDR("COMDR"))
        except BrenkTableDBError as e:
            self.__logger.error("Exception: %s" % e.ret)
            return e.ret

    def getELEDR(self):
        try:
            return RetType(data=self.__getXXXDR("ELEDR"))
        except BrenkTableDBError as e:
            self.__logger.error("Exception: %s" % e.ret)
            return e.ret

    def _getBoardCOMDR(self, mode, board_idx):
        if isinstance(mode, int):
            mode = RFMode(mode)
        return self.__getXXXDR("COMDR")[mode.value][board_idx]

    def _getTC(self):
        polar = self.__support_polar
        web = self.__web_mode and not polar
        per_chain = []
        for ic in range(self._num_board * self._num_ic_per_board):
            name = "BOARD_" + str(ic + 1)
            per_ic = []
            for mode in RFMode:
                per_ic += [int(v) for v in self._CaliTable[name][mode.name]["TC"]]
            per_chain.append(per_ic)
        return [per_chain]

    def __appendComDictToList(self, comDict, min, max):
        return [name for name in comDict if float(comDict[name][1]) <= min and float(comDict[name][0]) >= max]

    def _searchComStepDR(self, board, rf_mode_str, min, max, polar=None):
        if self.__web_mode and not self.__support_polar:
            raise NotImplementedError
        comDict = self._CaliTable["BOARD_" + str(board)][rf_mode_str]["COMSTEPDR"]
        names = self.__appendComDictToList(comDict, min, max)
        self.__logger.debug("Search COMSTEPDR -> COM list: %s" % names)
        return names

    def _getComData(self, rf_mode_str, board, chip, channel, gain, phase, com_list):
        for value in (channel, gain, phase, com_list):
            if type(value) is not list:
                raise TypeError
        result = []
        try:
            web = self.__web_mode and not self.__support_polar
            chip_name = "DATA_CHIP_" + str(chip)
            for i in range(board):
                self.__logger.debug("[ComData] key: %s, %d/%d/%s gain/phase: %s/%s with com list: %s"
                                    % (rf_mode_str, i, chip, channel, gain[i], phase[i], com_list[i]))
                brd_name = "BOARD_" + str(i + 1)
                keys = None
                fetched = {}
                for com in com_list[i]:
                    if keys is None:
                        keys = [f"{ch}_{int(float(gain[i][ch - 1]) * 10.0)}_{phase[i][ch - 1]}" for ch in channel]
                    if com in fetched:
                        continue
                    stored = self._CaliTable[brd_name][rf_mode_str][chip_name][com]
                    entries = []
                    for key in keys:
                        if key in stored:
                            entries.append(stored[key])
                        else:
                            self.__logger.error("[%s] Can not find the ComData from key: %s" % (com, key))
                    fetched[com] = entries
                self.__logger.debug("[ComData] Fetched from %s: %s" % (brd_name, fetched))
                result.append(fetched)
        except Exception:
            self.__logger.exception("Exception to fetch ComData")
        return result
